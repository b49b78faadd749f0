#include "VelaWebsocket.h"

#include "VelaApiDispatcher.h"
#include "VelaBodyFile.h"
#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"
#include "VelaHttpMetrics.h"
#include "VelaStaticFiles.h"
#include "VelaWebserver.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>

#include <climits>

#include <sys/socket.h>

namespace {

const QByteArray headEnd = QByteArrayLiteral("\r\n\r\n");

qint64 monotonicMsecs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

quint64 nextWaitOrder()
{
    static quint64 order = 0;
    return ++order;
}

// HTTP/1.1 keeps the connection unless the client says close; HTTP/1.0 only when it asks to.
bool wantsKeepAlive(const QHttpRequestHeader& header)
{
    const QString connection = header.value(QStringLiteral("Connection")).toLower();
    if (header.majorVersion() == 1 && header.minorVersion() == 0)
        return connection.contains(QLatin1String("keep-alive"));
    return !connection.contains(QLatin1String("close"));
}

// The page's files are counted beside the API's requests, in the same families.
VelaHttpMetrics& staticRequests()
{
    static VelaHttpMetrics metrics;
    return metrics;
}

} // namespace

VelaWebsocket::Timing& VelaWebsocket::timing()
{
    static Timing record;
    return record;
}

VelaWebsocket::VelaWebsocket(VelaWebserver* server, qintptr descriptor)
    : QTcpSocket(server)
    , m_server(server)
    , m_waitSince(monotonicMsecs())
    , m_waitOrder(nextWaitOrder())
{
    setObjectName(QStringLiteral("VelaWebsocket%1").arg(descriptor));
    if (!setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        qCWarning(velaHttp, "%s: cannot take the connection: %s", qPrintable(objectName()), qPrintable(errorString()));
        deleteLater();
        return;
    }
    m_peer = peerAddress();
    setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // While a request is being answered its connection reads no further: the kernel holds back
    // a client that pushes on.
    setReadBufferSize(VelaHttpLimits::socketReadBufferBytes);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VelaWebsocket::timedOut);
    m_lingerTimer.setSingleShot(true);
    connect(&m_lingerTimer, &QTimer::timeout, this, &QAbstractSocket::abort);
    connect(&m_watcher, &QFutureWatcher<QByteArray>::finished, this, &VelaWebsocket::answerReady);
    updateTimer(false);

    connect(this, &QTcpSocket::disconnected, this, &VelaWebsocket::clientDisconnected);
    connect(this, &QTcpSocket::readyRead, this, &VelaWebsocket::readClient);
    connect(this, &QAbstractSocket::errorOccurred, this, &VelaWebsocket::error);
}

// The socket base class still signals while it is torn down, when this object is gone already.
VelaWebsocket::~VelaWebsocket()
{
    disconnect(this, nullptr, this, nullptr);
    releaseBufferedBody();
    discardBodyFile();
}

// A client must know that the connection ends with this answer, or it sends its next request
// into a closed socket.
QByteArray VelaWebsocket::sayingClose(QByteArray response)
{
    const int end = response.indexOf(headEnd);
    if (end < 0)
        return response;
    const int lineEnd = response.indexOf("\r\n");
    const QByteArray head = response.left(end).toLower();
    if (!head.contains("\r\nconnection:"))
        response.insert(lineEnd, QByteArrayLiteral("\r\nConnection: close"));
    return response;
}

VelaWebsocket::Stage VelaWebsocket::stage() const
{
    if (state() != QAbstractSocket::ConnectedState)
        return Stage::Gone;
    if (m_busy)
        return Stage::Answering;
    if (m_closing || (m_assembler.isEmpty() && bytesToWrite() > 0))
        return Stage::Sending;
    if (m_assembler.isEmpty())
        return Stage::Idle;
    return m_assembler.isReadingBody() ? Stage::Body : Stage::Head;
}

const char* VelaWebsocket::stageName(Stage stage)
{
    switch (stage) {
    case Stage::Gone:
        return "gone";
    case Stage::Head:
        return "head incomplete";
    case Stage::Idle:
        return "idle";
    case Stage::Sending:
        return "sending";
    case Stage::Body:
        return "body incomplete";
    case Stage::Answering:
        return "answering";
    }
    return "";
}

bool VelaWebsocket::isYoung() const
{
    return monotonicMsecs() - m_waitSince < timing().youngMs;
}

bool VelaWebsocket::makesRoomBefore(const VelaWebsocket& other) const
{
    const Stage mine = stage();
    const Stage theirs = other.stage();
    if ((mine == Stage::Gone) != (theirs == Stage::Gone))
        return mine == Stage::Gone;
    const bool young = isYoung();
    if (young != other.isYoung())
        return !young;
    // What a young connection is does not tell yet; a client that reconnects as soon as it is
    // closed must not push out one that came before it.
    if (young)
        return m_waitOrder < other.m_waitOrder;
    if (mine != theirs)
        return mine < theirs;
    if (mine != Stage::Body)
        return m_waitOrder < other.m_waitOrder;
    const qint64 now = monotonicMsecs();
    return bodyBytesPerMs(now) < other.bodyBytesPerMs(now);
}

double VelaWebsocket::bodyBytesPerMs(qint64 now) const
{
    return double(m_assembler.bodyBytesReceived()) / double(qMax<qint64>(1, now - m_waitSince));
}

QHostAddress VelaWebsocket::peer() const
{
    return m_peer;
}

void VelaWebsocket::error(QAbstractSocket::SocketError socketError)
{
    if (socketError != QAbstractSocket::RemoteHostClosedError)
        qCWarning(velaHttp, "%s::error(%d)", qPrintable(objectName()), int(socketError));
}

void VelaWebsocket::readClient()
{
    if (m_closing) {
        readAll();
        return;
    }
    // The bytes wait in the socket until the answer in progress is out, or until the body
    // writer has caught up.
    if (m_busy || (m_bodyFile && m_bodyFile->isBehind()))
        return;
    const QByteArray bytes = readAll();
    if (!bytes.isEmpty())
        m_assembler.append(bytes);
    handleBufferedRequests();
    updateTimer(!bytes.isEmpty());
}

void VelaWebsocket::clientDisconnected()
{
    m_timer.stop();
    m_lingerTimer.stop();
    deleteLater();
}

// A timer started for an earlier limit may fire before the one now in force.
void VelaWebsocket::timedOut()
{
    if (m_wait == Wait::None)
        return;
    const qint64 left = m_deadline - monotonicMsecs();
    if (left > 0) {
        armTimer(left);
        return;
    }
    switch (m_wait) {
    case Wait::Idle:
        qCDebug(velaHttp, "%s: closing idle connection", qPrintable(objectName()));
        closeConnection();
        break;
    case Wait::Head:
        refuse(408, QStringLiteral("Request Timeout"), false);
        break;
    case Wait::Body:
        refuse(408, QStringLiteral("Request Timeout"), true);
        break;
    case Wait::None:
        break;
    }
}

void VelaWebsocket::handleBufferedRequests()
{
    while (!m_closing && !m_busy && handleNextStep()) { }
}

bool VelaWebsocket::handleNextStep()
{
    switch (m_assembler.next()) {
    case VelaRequestAssembler::Result::NeedMore:
        accountBufferedBody();
        return false;
    case VelaRequestAssembler::Result::HeadTooLarge:
        refuse(431, QStringLiteral("Request Header Fields Too Large"), false);
        return false;
    case VelaRequestAssembler::Result::BodyTooLarge:
        refuse(413, QStringLiteral("Payload Too Large"), true);
        return false;
    case VelaRequestAssembler::Result::BadFraming:
        refuse(400, QStringLiteral("Bad Request"), true);
        return false;
    case VelaRequestAssembler::Result::BadHead:
        refuse(400, QStringLiteral("Bad Request"), false);
        return false;
    case VelaRequestAssembler::Result::HeadComplete:
        return admitRequest();
    case VelaRequestAssembler::Result::Complete:
        handleRequest();
        return true;
    }
    return false;
}

// Decides, before any of the body is read, whether the request is answered at once and where its
// body goes.
bool VelaWebsocket::admitRequest()
{
    const QHttpRequestHeader& header = m_assembler.header();
    m_request = Request();
    if (!m_server->acceptsHost(header.value(QStringLiteral("Host")))) {
        refuse(421, QStringLiteral("Misdirected Request"), true);
        return false;
    }
    m_request.headOnly = header.method() == QLatin1String("HEAD");
    m_request.keepAlive = wantsKeepAlive(header);
    VelaApiDispatcher* dispatcher = m_server->rovaServer();
    m_request.api = dispatcher && dispatcher->isRovaPath(header.path());
    if (m_request.api) {
        const VelaApiAdmission admission = dispatcher->admit(header, peerAddress());
        if (!admission.refusal.isEmpty()) {
            m_request.answered = true;
            // A small body is read and dropped, so that the connection carries the next request; a
            // larger one is never read, and the connection closes.
            const qint64 announced = m_assembler.announcedBodyLength();
            const bool unread = announced < 0 || announced > VelaHttpLimits::maxDroppedBodyBytes;
            answer(VelaApiDispatcher::answerNow(admission.refusal), unread || !m_request.keepAlive);
            return !unread;
        }
        if (!admission.bodyFile.isEmpty()) {
            continueIfExpected(header);
            return openBodyFile(admission.bodyFile);
        }
    }
    const qint64 announced = m_assembler.announcedBodyLength();
    if (announced > 0 && m_server->bufferedBodyBytes() + announced > m_server->maxBufferedBytes()) {
        refuse(503, QStringLiteral("Service Unavailable"), true, VelaHttpLimits::retryAfterSeconds);
        return false;
    }
    continueIfExpected(header);
    return true;
}

// A client that waits to be told before it sends its body (curl does for large ones) is told.
void VelaWebsocket::continueIfExpected(const QHttpRequestHeader& header)
{
    if (m_assembler.expectsBody() && header.minorVersion() >= 1
        && header.value(QStringLiteral("Expect")).compare(QLatin1String("100-continue"), Qt::CaseInsensitive) == 0)
        deliver(QByteArrayLiteral("HTTP/1.1 100 Continue\r\n\r\n"));
}

// A body file that cannot be created takes no bytes: the request goes on and is told so.
bool VelaWebsocket::openBodyFile(const QString& fileName)
{
    m_bodyFile = new VelaBodyFile(fileName, m_server->bodyWriters(), this);
    connect(m_bodyFile, &VelaBodyFile::drained, this, &VelaWebsocket::readClient);
    connect(m_bodyFile, &VelaBodyFile::finished, this, &VelaWebsocket::bodyFileFinished);
    m_assembler.setBodyDevice(m_bodyFile);
    return true;
}

void VelaWebsocket::handleRequest()
{
    releaseBufferedBody();
    // Every request starts the time limits afresh.
    m_wait = Wait::None;
    if (m_request.answered)
        return;
    const QHttpRequestHeader& header = m_assembler.header();
    if (m_request.api && m_bodyFile) {
        // The API gets the file once all of it is written.
        m_busy = true;
        updateTimer(false);
        m_bodyFile->finish();
        return;
    }
    if (m_request.api) {
        dispatchRequest(QString(), true);
        return;
    }
    serveStatic(header);
    if (!m_request.keepAlive)
        closeConnection();
}

void VelaWebsocket::bodyFileFinished(bool stored)
{
    if (!m_bodyFile || !m_busy || m_closing)
        return;
    // The file is the API's from here on.
    const QString bodyFile = m_bodyFile->takeFile();
    m_bodyFile->deleteLater();
    m_bodyFile = nullptr;
    m_busy = false;
    dispatchRequest(bodyFile, stored && m_assembler.bodyStored());
    readClient();
}

void VelaWebsocket::dispatchRequest(const QString& bodyFile, bool bodyStored)
{
    QByteArray body = m_assembler.body();
    QBuffer device(&body);
    device.open(QIODevice::ReadOnly);
    const VelaApiRequest request{m_assembler.header(), &device, peerAddress(), bodyFile, bodyStored};
    answer(m_server->rovaServer()->dispatch(request), !m_request.keepAlive);
}

void VelaWebsocket::answer(const QFuture<QByteArray>& future, bool closeAfter)
{
    m_busy = true;
    m_closeAfterAnswer = closeAfter;
    updateTimer(false);
    if (future.isFinished()) {
        writeAnswer(future.result());
        return;
    }
    m_watcher.setFuture(future);
}

void VelaWebsocket::answerReady()
{
    if (!m_busy)
        return;
    writeAnswer(m_watcher.result());
    m_watcher.setFuture(QFuture<QByteArray>());
    readClient();
}

void VelaWebsocket::writeAnswer(QByteArray bytes)
{
    m_busy = false;
    if (m_request.headOnly) {
        const int end = bytes.indexOf(headEnd);
        if (end >= 0)
            bytes.truncate(end + headEnd.size());
    }
    // A client gone meanwhile gets nothing; the connection is on its way out.
    if (state() == QAbstractSocket::ConnectedState)
        deliver(m_closeAfterAnswer ? sayingClose(bytes) : bytes);
    if (m_closeAfterAnswer)
        closeConnection();
}

void VelaWebsocket::serveStatic(const QHttpRequestHeader& header)
{
    QElapsedTimer started;
    started.start();
    const QString method = header.method();
    if (method != QLatin1String("GET") && method != QLatin1String("HEAD")) {
        const QByteArray refusal = sayingClose(VelaStaticFiles::errorPage(403, QStringLiteral("Forbidden"), false));
        staticRequests().record(VelaHttpMetrics::staticRoute, refusal, started);
        deliver(refusal);
        closeConnection();
        return;
    }
    const QByteArray answer = VelaStaticFiles::answer(method, header.path());
    staticRequests().record(VelaHttpMetrics::staticRoute, answer, started);
    deliver(answer);
}

// Straight to the kernel while nothing waits in the socket's own buffer, which spares switching
// its write notifier on and off for every answer; what the kernel does not take at once, and
// everything after it, goes through the buffer in order.
void VelaWebsocket::deliver(const QByteArray& bytes)
{
    qint64 sent = 0;
    if (state() == QAbstractSocket::ConnectedState && bytesToWrite() == 0 && !bytes.isEmpty()) {
        const ssize_t taken =
            ::send(int(socketDescriptor()), bytes.constData(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        sent = taken > 0 ? qint64(taken) : 0;
    }
    if (sent < bytes.size())
        write(bytes.constData() + sent, bytes.size() - sent);
}

// headKnown: the request's head was read, so an API path gets the API's own error answer.
void VelaWebsocket::refuse(int code, const QString& text, bool headKnown, int retryAfterSeconds)
{
    qCWarning(velaHttp, "%s: %d %s, closing the connection", qPrintable(objectName()), code, qPrintable(text));
    VelaApiDispatcher* dispatcher = m_server->rovaServer();
    const QHttpRequestHeader& header = m_assembler.header();
    const bool api = headKnown && dispatcher && dispatcher->isRovaPath(header.path());
    const QByteArray answer = api ? dispatcher->refusal(header, code, retryAfterSeconds) : QByteArray();
    const bool headOnly = headKnown && header.method() == QLatin1String("HEAD");
    deliver(
        sayingClose(answer.isEmpty() ? VelaStaticFiles::errorPage(code, text, headOnly, retryAfterSeconds) : answer));
    closeConnection();
}

// Bodies kept in memory count against the server's budget as they grow; false once refused.
bool VelaWebsocket::accountBufferedBody()
{
    if (!m_assembler.isReadingBody() || m_bodyFile || m_request.answered)
        return true;
    const qint64 grown = m_assembler.bodyBytesReceived() - m_reservedBytes;
    if (grown <= 0)
        return true;
    if (m_server->bufferedBodyBytes() + grown > m_server->maxBufferedBytes()) {
        refuse(503, QStringLiteral("Service Unavailable"), true, VelaHttpLimits::retryAfterSeconds);
        return false;
    }
    m_server->addBufferedBodyBytes(grown);
    m_reservedBytes += grown;
    return true;
}

void VelaWebsocket::releaseBufferedBody()
{
    if (m_reservedBytes > 0)
        m_server->addBufferedBodyBytes(-m_reservedBytes);
    m_reservedBytes = 0;
}

// A body file of a request that was never handed over is nobody's: it goes.
void VelaWebsocket::discardBodyFile()
{
    if (!m_bodyFile)
        return;
    m_bodyFile->discard();
    m_bodyFile->deleteLater();
    m_bodyFile = nullptr;
}

// The head must arrive within its time from its first byte; a body may take as long as it
// makes progress; nothing runs out while the server itself is working on an answer. A running
// timer that fires no later than the new limit is kept (restarting one for every request costs
// more than the request): it finds the limit ahead and waits for the rest.
void VelaWebsocket::updateTimer(bool progress)
{
    Wait wait = Wait::None;
    if (!m_busy && !m_closing)
        wait = m_assembler.isEmpty() ? Wait::Idle : m_assembler.isReadingBody() ? Wait::Body : Wait::Head;
    if (wait == m_wait && !(wait == Wait::Body && progress))
        return;
    if (wait != m_wait) {
        m_waitSince = monotonicMsecs();
        m_waitOrder = nextWaitOrder();
    }
    m_wait = wait;
    if (wait == Wait::None)
        return;
    const int limitMs = wait == Wait::Idle ? timing().idleMs
        : wait == Wait::Head               ? timing().headMs
                                           : timing().bodyStallMs;
    m_deadline = monotonicMsecs() + limitMs;
    if (!m_timer.isActive() || m_timerDue > m_deadline)
        armTimer(limitMs);
}

void VelaWebsocket::armTimer(qint64 ms)
{
    m_timer.start(int(qMin<qint64>(ms, INT_MAX)));
    m_timerDue = monotonicMsecs() + ms;
}

// The answer goes out whole, then the sending side closes; bytes still arriving are read and
// dropped until the client closes too, so the answer is not cut off by a reset.
void VelaWebsocket::closeConnection()
{
    if (m_closing)
        return;
    m_closing = true;
    m_wait = Wait::None;
    m_timer.stop();
    m_assembler.clear();
    releaseBufferedBody();
    discardBodyFile();
    m_lingerTimer.start(timing().lingerMs);
    connect(this, &QIODevice::bytesWritten, this, &VelaWebsocket::shutdownWhenWritten);
    shutdownWhenWritten();
}

void VelaWebsocket::shutdownWhenWritten()
{
    if (state() != QAbstractSocket::ConnectedState)
        return;
    flush();
    if (bytesToWrite() > 0)
        return;
    disconnect(this, &QIODevice::bytesWritten, this, &VelaWebsocket::shutdownWhenWritten);
    ::shutdown(int(socketDescriptor()), SHUT_WR);
}
