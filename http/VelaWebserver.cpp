#include "VelaWebserver.h"

#include "VelaApiDispatcher.h"
#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"
#include "VelaWebsocket.h"

#include <QDebug>
#include <QTcpSocket>

VelaWebserver::VelaWebserver(quint16 port, bool onlyLocal, VelaApiDispatcher* dispatcher,
                             QObject* parent)
    : QTcpServer(parent)
    , m_port(port)
    , m_onlyLocal(onlyLocal)
    , m_rovaServer(dispatcher)
    , m_requestTimeout(VelaHttpLimits::requestTimeoutMsec)
{
    if (m_rovaServer)
        m_rovaServer->setParent(this);
    setObjectName(QStringLiteral("HTTPSRV"));
    setMaxPendingConnections(VelaHttpLimits::maxPendingConnections);
    startListening();
}

void VelaWebserver::startListening()
{
    if (isListening())
        return;
    const QHostAddress address = m_onlyLocal ? QHostAddress::LocalHost : QHostAddress::Any;
    if (listen(address, m_port))
        qCDebug(velaHttp, "VelaWebserver: Listening on port %d", int(serverPort()));
    else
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

int VelaWebserver::connectionCount() const
{
    return m_connectionCount;
}

int VelaWebserver::requestTimeout() const
{
    return m_requestTimeout;
}

void VelaWebserver::setRequestTimeout(int msec)
{
    m_requestTimeout = msec;
}

void VelaWebserver::incomingConnection(qintptr descriptor)
{
    if (m_connectionCount >= VelaHttpLimits::maxConnections) {
        qCWarning(velaHttp, "VelaWebserver: %d connections open, closing connection %d",
                 m_connectionCount, int(descriptor));
        QTcpSocket refused;
        refused.setSocketDescriptor(descriptor);
        refused.abort();
        return;
    }
    auto* socket = new VelaWebsocket(this, descriptor);
    ++m_connectionCount;
    connect(socket, &QObject::destroyed, this, &VelaWebserver::forgetConnection);
}

void VelaWebserver::forgetConnection()
{
    --m_connectionCount;
}
