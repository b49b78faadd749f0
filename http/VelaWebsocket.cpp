#include "VelaWebsocket.h"

#include "QHttpResponseHeader.h"
#include "VelaApiDispatcher.h"
#include "VelaHttpLog.h"
#include "VelaSettings.h"
#include "VelaWebserver.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>

namespace {

const QString queuePrefix = QStringLiteral("/queue/");

} // namespace

VelaWebsocket::VelaWebsocket(VelaWebserver* server, qintptr descriptor)
    : QTcpSocket(server)
    , m_server(server)
{
    setObjectName(QStringLiteral("VelaWebsocket%1").arg(descriptor));
    if (!setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCWarning(velaHttp, "%s: cannot take the connection: %s", qPrintable(objectName()),
                 qPrintable(errorString()));
        deleteLater();
        return;
    }
    setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setSocketOption(QAbstractSocket::KeepAliveOption, 1);

    m_requestTimer.setSingleShot(true);
    m_requestTimer.setInterval(server->requestTimeout());
    connect(&m_requestTimer, &QTimer::timeout, this, &VelaWebsocket::requestTimedOut);
    m_requestTimer.start();

    connect(this, &QTcpSocket::disconnected, this, &VelaWebsocket::clientDisconnected);
    connect(this, &QTcpSocket::readyRead, this, &VelaWebsocket::readClient);
    connect(this, &QAbstractSocket::errorOccurred, this, &VelaWebsocket::error);
}

// The socket base class still signals while it is torn down, when this object is gone already.
VelaWebsocket::~VelaWebsocket()
{
    disconnect(this, nullptr, this, nullptr);
}

void VelaWebsocket::sendError(int code, const QString& text, bool headOnly)
{
    const QString page = QStringLiteral(":/html/error/error_%1.html").arg(code);
    QFile file(page);
    const QByteArray body = file.open(QIODevice::ReadOnly)
        ? file.readAll()
        : QStringLiteral("Error %1: %2").arg(QString::number(code), text).toUtf8();
    const QString type = QStringLiteral("text/html");
    qCDebug(velaHttp, "Serving error page '%s' (Content-Type: '%s', %d bytes) ..", qPrintable(page),
           qPrintable(type), int(body.size()));

    QHttpResponseHeader header(code, text, 1, 1);
    header.setContentLength(uint(body.size()));
    header.setContentType(type);
    write(header.toString().toUtf8());
    if (!headOnly)
        write(body);
}

QString VelaWebsocket::staticFileName(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return QStringLiteral(":/html/index.html");
    if (path.startsWith(queuePrefix)) {
        VelaSettings* settings = VelaSettings::instance();
        return settings->queueDirectory() + QDir::separator()
            + path.mid(queuePrefix.size());
    }
    return QStringLiteral(":/html%1").arg(path);
}

bool VelaWebsocket::isServablePath(const QString& path)
{
    if (!path.startsWith(queuePrefix))
        return true;
    const QString rest = path.mid(queuePrefix.size());
    return !rest.contains(QLatin1Char('\\')) && !rest.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

QString VelaWebsocket::mimeTypeFor(const QString& fileName)
{
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    if (extension == QLatin1String("html"))
        return QStringLiteral("text/html");
    if (extension == QLatin1String("css"))
        return QStringLiteral("text/css");
    if (extension == QLatin1String("txt"))
        return QStringLiteral("text/plain");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("heic") || extension == QLatin1String("heif"))
        return QStringLiteral("image/heif");
    if (extension == QLatin1String("ico"))
        return QStringLiteral("image/x-icon");
    if (extension == QLatin1String("js"))
        return QStringLiteral("application/javascript");
    if (extension == QLatin1String("json"))
        return QStringLiteral("application/json");
    return QStringLiteral("application/octet-stream");
}

void VelaWebsocket::error(QAbstractSocket::SocketError socketError)
{
    if (socketError != QAbstractSocket::RemoteHostClosedError)
        qCWarning(velaHttp, "%s::error(%d)", qPrintable(objectName()), int(socketError));
}

void VelaWebsocket::readClient()
{
    const QByteArray bytes = readAll();
    if (m_closing || bytes.isEmpty())
        return;
    // The time limit counts from the first byte of a request, so trickling bytes cannot extend it.
    if (m_assembler.isEmpty())
        m_requestTimer.start();
    m_assembler.append(bytes);
    // A handler that runs the event loop must not see its request replaced under it; the loop
    // below takes the new bytes once the handler has returned.
    if (!m_handling)
        handleBufferedRequests();
}

void VelaWebsocket::clientDisconnected()
{
    m_requestTimer.stop();
    deleteLater();
}

void VelaWebsocket::requestTimedOut()
{
    if (m_assembler.isEmpty()) {
        qCDebug(velaHttp, "%s: closing idle connection", qPrintable(objectName()));
        closeConnection();
        return;
    }
    refuse(408, QStringLiteral("Request Timeout"));
}

void VelaWebsocket::handleBufferedRequests()
{
    m_handling = true;
    while (!m_closing && handleNextRequest()) {
    }
    m_handling = false;
}

bool VelaWebsocket::handleNextRequest()
{
    switch (m_assembler.next()) {
    case VelaRequestAssembler::Result::NeedMore:
        return false;
    case VelaRequestAssembler::Result::HeadTooLarge:
        refuse(431, QStringLiteral("Request Header Fields Too Large"));
        return false;
    case VelaRequestAssembler::Result::BodyTooLarge:
        refuse(413, QStringLiteral("Payload Too Large"));
        return false;
    case VelaRequestAssembler::Result::Complete:
        handleRequest(m_assembler.header(), m_assembler.body());
        m_requestTimer.start();
        return true;
    }
    return false;
}

void VelaWebsocket::handleRequest(const QHttpRequestHeader& header, QByteArray body)
{
    VelaApiDispatcher* dispatcher = m_server->rovaServer();
    if (dispatcher && dispatcher->isRovaPath(header.path())) {
        QBuffer device(&body);
        device.open(QIODevice::ReadOnly);
        write(dispatcher->dispatch(header, &device));
        return;
    }
    serveStatic(header);
}

void VelaWebsocket::serveStatic(const QHttpRequestHeader& header)
{
    const QString method = header.method();
    if (method != QLatin1String("GET") && method != QLatin1String("HEAD")) {
        sendError(403, QStringLiteral("Forbidden"));
        closeConnection();
        return;
    }
    const QString fileName = staticFileName(header.path());
    const bool headOnly = method == QLatin1String("HEAD");
    if (!isServablePath(header.path())) {
        qCWarning(velaHttp, "%s: refused path outside the queue directory '%s'", qPrintable(objectName()),
                 qPrintable(header.path()));
        sendError(404, QStringLiteral("Not found: ") + fileName, headOnly);
        return;
    }
    serveFile(fileName, headOnly);
}

void VelaWebsocket::serveFile(const QString& fileName, bool headOnly)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        sendError(404, QStringLiteral("Not found: ") + fileName, headOnly);
        return;
    }
    const QByteArray content = file.readAll();
    QHttpResponseHeader header(200, QStringLiteral("OK"), 1, 1);
    header.setContentLength(uint(content.size()));
    header.setContentType(mimeTypeFor(fileName));
    write(header.toString().toUtf8());
    if (!headOnly)
        write(content);
}

void VelaWebsocket::refuse(int code, const QString& text)
{
    qCWarning(velaHttp, "%s: %d %s, closing the connection", qPrintable(objectName()), code, qPrintable(text));
    sendError(code, text);
    closeConnection();
}

// Bytes still arriving are read and dropped, so the answer is not cut off by a reset.
void VelaWebsocket::closeConnection()
{
    m_closing = true;
    m_requestTimer.stop();
    m_assembler.clear();
    disconnectFromHost();
}
