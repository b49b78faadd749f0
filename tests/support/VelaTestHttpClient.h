#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpSocket>

#include <functional>

// An HTTP/1.1 client on a real TCP socket for tests, independent of the server's own header
// code. It keeps the connection alive between requests and reads one response at a time, so
// pipelined answers can be taken one by one. Waiting runs the event loop, so a server in the
// same thread goes on working.
class VelaTestHttpClient : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response
    {
        bool complete = false; // a whole response arrived in time
        int statusCode = 0;
        QByteArray reasonPhrase;
        Headers headers; // in arrival order, keys as sent
        QByteArray head; // status line and header lines with the blank line, as received
        QByteArray body;

        // The first value whose key equals name case-insensitively; empty when there is none.
        QByteArray header(const QByteArray& name) const;
    };

    static constexpr int defaultTimeoutMsec = 10000;

    explicit VelaTestHttpClient(QObject* parent = nullptr);

    bool connectToServer(quint16 port, const QHostAddress& address = QHostAddress::LocalHost,
                         int timeoutMsec = defaultTimeoutMsec);
    // The same without waiting, for many clients that connect at once; isConnected() tells when.
    void startConnecting(quint16 port, const QHostAddress& address = QHostAddress::LocalHost);
    // The address the next connection comes from (any loopback address works on Linux), so that
    // one test can pose as several clients.
    void setLocalAddress(const QHostAddress& address);
    bool isConnected() const;
    // Waits until the server has closed the connection.
    bool waitForDisconnected(int timeoutMsec = defaultTimeoutMsec);
    void disconnectFromServer();

    // Writes bytes as they are and waits until they have left.
    bool sendRaw(const QByteArray& bytes);
    // Writes a request with "Host" and, when there is a body or the method usually has one,
    // "Content-Length", followed by the given header lines.
    bool sendRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                     const Headers& headers = Headers());
    // Reads the next response; headOnly for the answer to a HEAD request, which has no body.
    Response readResponse(bool headOnly = false, int timeoutMsec = defaultTimeoutMsec);

    Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                     const Headers& headers = Headers());
    Response get(const QByteArray& path, const Headers& headers = Headers());
    Response post(const QByteArray& path, const QByteArray& body, const Headers& headers = Headers());

    // Bytes received and not yet taken by readResponse.
    QByteArray pending() const;
    QTcpSocket* socket();

    // Runs the event loop until done() holds or the time is up; returns done().
    static bool waitUntil(const std::function<bool()>& done, int timeoutMsec = defaultTimeoutMsec);
    // A TCP port that was free a moment ago, for servers that must be restarted on the same port.
    static quint16 freePort();

private:
    bool takeResponse(bool headOnly, Response& response);

    QTcpSocket m_socket;
    QByteArray m_received;
    QHostAddress m_localAddress;
};
