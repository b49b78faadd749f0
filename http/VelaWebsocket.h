#pragma once

#include "VelaRequestAssembler.h"

#include <QTcpSocket>
#include <QTimer>

class QHttpRequestHeader;
class VelaWebserver;

// One client connection: assembles its requests, hands API paths to the server's dispatcher and
// answers every other GET or HEAD with a file from the resource bundle or the queue directory.
// Requests are handled in the order they arrived, pipelined ones included.
class VelaWebsocket : public QTcpSocket
{
    Q_OBJECT

public:
    VelaWebsocket(VelaWebserver* server, qintptr descriptor);
    ~VelaWebsocket() override;

    // headOnly answers a HEAD request: the same header lines, no body.
    void sendError(int code, const QString& text, bool headOnly = false);

    // The file a static request path names: ":/html..." or a file in the queue directory.
    static QString staticFileName(const QString& path);
    // Whether staticFileName() of path stays inside the directory it maps to.
    static bool isServablePath(const QString& path);
    static QString mimeTypeFor(const QString& fileName);

private slots:
    void error(QAbstractSocket::SocketError socketError);
    void readClient();
    void clientDisconnected();
    void requestTimedOut();

private:
    void handleBufferedRequests();
    bool handleNextRequest();
    void handleRequest(const QHttpRequestHeader& header, QByteArray body);
    void serveStatic(const QHttpRequestHeader& header);
    void serveFile(const QString& fileName, bool headOnly);
    void refuse(int code, const QString& text);
    void closeConnection();

    VelaWebserver* m_server;
    VelaRequestAssembler m_assembler;
    QTimer m_requestTimer;
    bool m_handling = false;
    bool m_closing = false;
};
