/*
 * Accepts TCP connections, wraps each in a child socket and keeps the counts that limit them.
 * incomingConnection() checks the limit per address, then the total, and lets makeRoom() close
 * another connection where a limit is reached. A counted socket's destroyed signal leads to
 * forgetConnection(), which takes it off the counts again. The server also holds the total of
 * buffered body bytes, which the connections report themselves, and the threads for body files.
 * The counters have no lock and belong to the server's thread.
 */
#include "VelaWebserver.h"

#include "VelaApiDispatcher.h"
#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"
#include "VelaSettings.h"
#include "VelaWebsocket.h"

#include <QDebug>

VelaWebserver::VelaWebserver(quint16 port, bool onlyLocal, VelaApiDispatcher* dispatcher, QObject* parent)
    : QTcpServer(parent)
    , m_port(port)
    , m_onlyLocal(onlyLocal)
    , m_hostCheck(VelaHostCheck::forService(onlyLocal, VelaSettings::instance()->serverNames()))
    , m_rovaServer(dispatcher)
    , m_maxBufferedBytes(VelaHttpLimits::maxBufferedBytes)
{
    if (m_rovaServer)
        m_rovaServer->setParent(this);
    setObjectName(QStringLiteral("HTTPSRV"));
    setMaxPendingConnections(VelaHttpLimits::maxPendingConnections);
    m_bodyWriters.setMaxThreadCount(VelaHttpLimits::bodyWriterThreads);
    startListening();
}

// The connections go before the pool their body files use.
VelaWebserver::~VelaWebserver()
{
    // Left to QObject's destructor, the children would go only after the server's members, among
    // them the byte total to which a connection returns its share.
    qDeleteAll(findChildren<VelaWebsocket*>(QString(), Qt::FindDirectChildrenOnly));
    m_bodyWriters.waitForDone();
}

void VelaWebserver::startListening()
{
    if (isListening())
        return;
    const QHostAddress address = m_onlyLocal ? QHostAddress::LocalHost : QHostAddress::Any;
    if (listen(address, m_port)) {
        // The bound port rather than m_port: for port 0 the system picks one, and that is what a
        // Host would name.
        m_hostCheck.setPort(serverPort());
        qCDebug(velaHttp, "VelaWebserver: Listening on port %d", int(serverPort()));
    } else
        qCWarning(velaHttp, "VelaWebserver: Could not listen on port %d", int(m_port));
}

void VelaWebserver::stopListening()
{
    if (isListening())
        close();
}

quint16 VelaWebserver::port() const
{
    return m_port;
}

bool VelaWebserver::onlyLocal() const
{
    return m_onlyLocal;
}

VelaApiDispatcher* VelaWebserver::rovaServer() const
{
    return m_rovaServer;
}

bool VelaWebserver::acceptsHost(const QString& host) const
{
    return m_hostCheck.accepts(host);
}

int VelaWebserver::connectionCount() const
{
    return m_connectionCount;
}

int VelaWebserver::connectionCount(const QHostAddress& address) const
{
    // value() gives 0 for an unknown address without adding an entry for it.
    return m_connectionsPerAddress.value(address);
}

qint64 VelaWebserver::bufferedBodyBytes() const
{
    return m_bufferedBodyBytes;
}

void VelaWebserver::addBufferedBodyBytes(qint64 bytes)
{
    // bytes is negative when a connection gives back what it had added.
    m_bufferedBodyBytes += bytes;
}

qint64 VelaWebserver::maxBufferedBytes() const
{
    return m_maxBufferedBytes;
}

void VelaWebserver::setMaxBufferedBytes(qint64 bytes)
{
    m_maxBufferedBytes = bytes;
}

QThreadPool& VelaWebserver::bodyWriters()
{
    return m_bodyWriters;
}

void VelaWebserver::incomingConnection(qintptr descriptor)
{
    // Created before the limits are checked, because the peer address is known only once the
    // socket has taken the descriptor. It is a child by then, so makeRoom() has to skip it.
    auto* socket = new VelaWebsocket(this, descriptor);
    const QHostAddress address = socket->peer();
    const int fromAddress = connectionCount(address);
    // The newcomer is not counted yet: with 64 open from its address, the 65th needs room.
    if (fromAddress >= VelaHttpLimits::maxConnectionsPerAddress && !makeRoom(socket, &address)) {
        qCWarning(velaHttp, "VelaWebserver: %d connections from %s open, all answering, closing connection %d",
                  fromAddress, qPrintable(address.toString()), int(descriptor));
        socket->abort();
        delete socket;
        return;
    }
    // A connection closed for the first limit has already lowered this count, so one newcomer
    // displaces at most one other.
    if (m_connectionCount >= VelaHttpLimits::maxConnections && !makeRoom(socket, nullptr)) {
        qCWarning(velaHttp, "VelaWebserver: %d connections open, all answering, closing connection %d",
                  m_connectionCount, int(descriptor));
        socket->abort();
        delete socket;
        return;
    }
    // Counting and the handler that undoes it go together; the sockets refused above are deleted
    // uncounted.
    ++m_connectionCount;
    ++m_connectionsPerAddress[address];
    // The address is captured by value, since peer() is no longer available when destroyed is
    // emitted.
    connect(socket, &QObject::destroyed, this, [this, address] { forgetConnection(address); });
}

bool VelaWebserver::makeRoom(const VelaWebsocket* newcomer, const QHostAddress* address)
{
    VelaWebsocket* leaving = nullptr;
    for (VelaWebsocket* socket : findChildren<VelaWebsocket*>(QString(), Qt::FindDirectChildrenOnly)) {
        // With an address given, only its own connections are candidates. If all candidates are
        // answering, none is found and the newcomer is refused.
        if (socket == newcomer || socket->stage() == VelaWebsocket::Stage::Answering
            || (address && socket->peer() != *address))
            continue;
        if (!leaving || socket->makesRoomBefore(*leaving))
            leaving = socket;
    }
    if (!leaving)
        return false;
    const QString from = address ? QStringLiteral(" from %1").arg(address->toString()) : QString();
    qCDebug(velaHttp, "VelaWebserver: %d connections%s open, closing %s (%s) to make room",
            address ? connectionCount(*address) : m_connectionCount, qPrintable(from),
            qPrintable(leaving->objectName()), VelaWebsocket::stageName(leaving->stage()));
    leaving->abort();
    // Deleted at once, not later: the counts must have dropped before incomingConnection() goes on
    // to compare and raise them.
    delete leaving;
    return true;
}

void VelaWebserver::forgetConnection(const QHostAddress& address)
{
    --m_connectionCount;
    // Entries at zero are removed, or the hash would grow with every address ever seen.
    if (--m_connectionsPerAddress[address] <= 0)
        m_connectionsPerAddress.remove(address);
}
