#pragma once

#include "VelaRequestAssembler.h"
#include "VelaTiming.h"

#include <QFile>
#include <QFutureWatcher>
#include <QTcpSocket>
#include <QTimer>

class QHttpRequestHeader;
class VelaWebserver;

// One client connection: assembles its requests, hands API paths to the server's dispatcher and
// answers every other GET or HEAD with one of the page's own files (VelaStaticFiles).
// Requests are handled one after the other in the order they arrived, pipelined ones included;
// while an answer is being made off the main thread the connection reads no further request.
class VelaWebsocket : public QTcpSocket
{
    Q_OBJECT

public:
    // How long a client may take: the head from its first byte, a stalled body from its last
    // progress, an idle keep-alive connection; and how long a closing connection drains input.
    struct Timing
    {
        int headMs = VelaTiming::ms(10000);
        int bodyStallMs = VelaTiming::ms(30000);
        int idleMs = VelaTiming::ms(30000);
        int lingerMs = VelaTiming::ms(2000);
    };
    static Timing& timing();

    VelaWebsocket(VelaWebserver* server, qintptr descriptor);
    ~VelaWebsocket() override;

    // Whether the connection waits for a next request with nothing in progress, and since when
    // (milliseconds of a monotonic clock).
    bool isIdle() const;
    qint64 idleSince() const;

private slots:
    void error(QAbstractSocket::SocketError socketError);
    void readClient();
    void clientDisconnected();
    void timedOut();
    void answerReady();
    void shutdownWhenWritten();

private:
    enum class Wait { None, Idle, Head, Body };

    // What the connection knows of the request being read.
    struct Request
    {
        bool api = false;
        bool headOnly = false;
        bool keepAlive = true;
        // Answered when its head arrived; its body, if any, is not read.
        bool answered = false;
    };

    void handleBufferedRequests();
    bool handleNextStep();
    bool admitRequest();
    bool openBodyFile(const QString& fileName);
    void continueIfExpected(const QHttpRequestHeader& header);
    void handleRequest();
    void dispatchRequest(const QHttpRequestHeader& header);
    void answer(const QFuture<QByteArray>& future, bool closeAfter);
    void writeAnswer(QByteArray bytes);
    void serveStatic(const QHttpRequestHeader& header);
    static QByteArray sayingClose(QByteArray response);
    void deliver(const QByteArray& bytes);
    void refuse(int code, const QString& text, bool headKnown, int retryAfterSeconds = 0);
    bool accountBufferedBody();
    void releaseBufferedBody();
    void discardBodyFile();
    void updateTimer(bool progress);
    void armTimer(qint64 ms);
    void closeConnection();

    VelaWebserver* m_server;
    VelaRequestAssembler m_assembler;
    Request m_request;
    QFile m_bodyFile;
    qint64 m_reservedBytes = 0;
    QFutureWatcher<QByteArray> m_watcher;
    bool m_busy = false;
    bool m_closeAfterAnswer = false;
    bool m_closing = false;
    QTimer m_timer;
    Wait m_wait = Wait::None;
    // When the wait in force runs out, and when the timer fires (monotonic milliseconds).
    qint64 m_deadline = 0;
    qint64 m_timerDue = 0;
    QTimer m_lingerTimer;
    qint64 m_idleSince;
};
