#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>

class QLocalServer;
class QLocalSocket;
class QtServiceControllerHandler;

// The service's end of the control socket. It takes pause, resume and user commands from
// controllers of the service's own user, one line each, posts them one at a time to the handler
// in the application thread and answers each once it has been handled. Questions and orders for
// the service itself (status, queue, cancel, hold, release) are answered by the service, in turn.
//
// The socket lives in a directory private to the user; a lock in that directory keeps a second
// instance of the service from taking it over (it would drive the same devices and queue).
class QtServiceControlServer : public QObject
{
    Q_OBJECT

public:
    explicit QtServiceControlServer(QtServiceControllerHandler* handler);
    ~QtServiceControlServer() override;

    bool listen(const QString& directory, const QString& path);

private:
    struct Request
    {
        QPointer<QLocalSocket> client;
        int eventType;
        // A question or order for the service itself, answered with lines of text.
        QByteArray query;
    };

    bool makePrivateDirectory(const QString& directory);
    bool lockDirectory(const QString& directory);
    void acceptConnections();
    void readRequests(QLocalSocket* client);
    void handleNext();
    void acknowledge(int eventType);
    static void answerQuery(const Request& request);

    QtServiceControllerHandler* m_handler;
    QLocalServer* m_server;
    QQueue<Request> m_requests;
    bool m_busy = false;
    int m_lock = -1;
};
