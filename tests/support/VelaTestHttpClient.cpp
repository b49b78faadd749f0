/*
 * Drives a socket from short event loop runs instead of blocking calls. Arriving bytes collect in
 * m_received, from which takeResponse() cuts one complete response at a time and leaves the rest
 * for the next read. Connecting, sending and reading all wait through waitUntil(), so other
 * objects in the thread keep running meanwhile. A new connection starts with an empty buffer.
 */
#include "VelaTestHttpClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTimer>

namespace {

const QByteArray headEnd = QByteArrayLiteral("\r\n\r\n");

bool usuallyHasBody(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

} // namespace

QByteArray VelaTestHttpClient::Response::header(const QByteArray& name) const
{
    for (const auto& line : headers) {
        if (line.first.toLower() == name.toLower())
            return line.second;
    }
    return QByteArray();
}

VelaTestHttpClient::VelaTestHttpClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
}

bool VelaTestHttpClient::connectToServer(quint16 port, const QHostAddress& address, int timeoutMsec)
{
    startConnecting(port, address);
    return waitUntil(
               [this] {
                   // A refused connection falls back to the unconnected state, which ends the wait
                   // early; isConnected() then tells the two outcomes apart.
                   return m_socket.state() == QAbstractSocket::ConnectedState
                       || m_socket.state() == QAbstractSocket::UnconnectedState;
               },
               timeoutMsec)
        && isConnected();
}

void VelaTestHttpClient::startConnecting(quint16 port, const QHostAddress& address)
{
    m_received.clear();
    // The local address has to be bound before connecting; without one the system chooses.
    if (!m_localAddress.isNull())
        m_socket.bind(m_localAddress);
    m_socket.connectToHost(address, port);
}

void VelaTestHttpClient::setLocalAddress(const QHostAddress& address)
{
    m_localAddress = address;
}

bool VelaTestHttpClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool VelaTestHttpClient::waitForDisconnected(int timeoutMsec)
{
    return waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMsec);
}

void VelaTestHttpClient::disconnectFromServer()
{
    m_socket.disconnectFromHost();
    waitForDisconnected();
}

bool VelaTestHttpClient::sendRaw(const QByteArray& bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        return false;
    // A lost connection ends the wait too, so the count is checked again to report whether
    // everything was written.
    return waitUntil([this] { return m_socket.bytesToWrite() == 0 || !isConnected(); }) && m_socket.bytesToWrite() == 0;
}

bool VelaTestHttpClient::sendRequest(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                     const Headers& headers)
{
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\n";
    // A POST, PUT or PATCH with an empty body still announces a length of 0.
    if (!body.isEmpty() || usuallyHasBody(method))
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& line : headers)
        request += line.first + ": " + line.second + "\r\n";
    return sendRaw(request + "\r\n" + body);
}

VelaTestHttpClient::Response VelaTestHttpClient::readResponse(bool headOnly, int timeoutMsec)
{
    Response response;
    waitUntil([&] { return takeResponse(headOnly, response) || !isConnected(); }, timeoutMsec);
    // Takes a response whose last bytes came in together with the close or at the very end of the
    // wait. If it is still incomplete, the caller gets a default Response and the bytes stay in
    // m_received.
    if (!response.complete)
        takeResponse(headOnly, response);
    return response;
}

VelaTestHttpClient::Response VelaTestHttpClient::request(const QByteArray& method, const QByteArray& path,
                                                         const QByteArray& body, const Headers& headers)
{
    // A failed send gives a Response with complete false and status 0, without waiting for an
    // answer.
    if (!sendRequest(method, path, body, headers))
        return Response();
    return readResponse(method == "HEAD");
}

VelaTestHttpClient::Response VelaTestHttpClient::get(const QByteArray& path, const Headers& headers)
{
    return request("GET", path, QByteArray(), headers);
}

VelaTestHttpClient::Response VelaTestHttpClient::post(const QByteArray& path, const QByteArray& body,
                                                      const Headers& headers)
{
    return request("POST", path, body, headers);
}

QByteArray VelaTestHttpClient::pending() const
{
    return m_received;
}

QTcpSocket* VelaTestHttpClient::socket()
{
    return &m_socket;
}

bool VelaTestHttpClient::waitUntil(const std::function<bool()>& done, int timeoutMsec)
{
    // The condition is tested before the deadline, so it is checked at least once even with a
    // timeout of 0, and once more after the last loop run.
    const QDeadlineTimer deadline(timeoutMsec);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The 5 ms timer bounds each loop run, so conditions that no signal announces are noticed
        // as well.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Below the kernel's range of ports for outgoing connections: a port from that range may go to a
// client of another test before the service listens on it.
quint16 VelaTestHttpClient::freePort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    // The file holds the lower and upper bound; only the lower one matters here. If it cannot be
    // read, 0 makes the loop below not run at all.
    const int outgoing = range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ').value(0).toInt() : 0;
    constexpr int lowest = 10000;
    for (int attempt = 0; outgoing > lowest + 1000 && attempt < 100; ++attempt) {
        // The upper bound is exclusive: if outgoing ports start at 32768, the candidates are 10000
        // to 32767.
        const auto port = quint16(lowest + QRandomGenerator::global()->bounded(outgoing - lowest));
        QTcpServer probe;
        // Listening proves the port free; the probe closes at the end of this pass, which releases
        // it for the caller.
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    // When the range is too small or no attempt succeeded, port 0 lets the kernel pick a free one.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Takes one response out of the received bytes once it is complete; the body length comes
// from Content-Length (none means no body).
bool VelaTestHttpClient::takeResponse(bool headOnly, Response& response)
{
    // Fetches bytes that the readyRead handler has not yet moved over.
    m_received += m_socket.readAll();
    const int end = m_received.indexOf(headEnd);
    if (end < 0)
        return false;
    const QByteArray head = m_received.left(end + headEnd.size());
    const QList<QByteArray> lines = head.left(end).split('\n');

    Response parsed;
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> words = statusLine.split(' ');
    parsed.statusCode = words.value(1).toInt();
    // The 2 stands for the two spaces: in "HTTP/1.1 404 Not Found" the phrase starts at 8 + 3 + 2
    // = 13, and may itself contain spaces.
    parsed.reasonPhrase = statusLine.mid(words.value(0).size() + words.value(1).size() + 2);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped, among them the blank one.
        // Only the first colon separates, so values may contain more.
        if (colon > 0)
            parsed.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    // An answer to HEAD may announce the length a GET would have, yet no body follows; waiting for
    // one would run into the timeout.
    const int bodyLength = headOnly ? 0 : parsed.header("content-length").toInt();
    // Nothing has been removed so far, so the next call parses the same head again with more bytes
    // behind it.
    if (m_received.size() < head.size() + bodyLength)
        return false;

    parsed.head = head;
    parsed.body = m_received.mid(head.size(), bodyLength);
    parsed.complete = true;
    // Removes exactly this response; the start of a pipelined next one stays in the buffer.
    m_received.remove(0, head.size() + bodyLength);
    response = parsed;
    return true;
}
