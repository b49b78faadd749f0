/*
 * A 20 ms timer writes one byte per tick, so bytes leave only while the event loop runs; the
 * client is held by reference and must outlive this object.
 */
#include "VelaTestTrickle.h"

#include <QTcpSocket>

VelaTestTrickle::VelaTestTrickle(VelaTestHttpClient& client, const QByteArray& bytes)
    : m_client(client)
    , m_bytes(bytes)
{
    connect(&m_timer, &QTimer::timeout, this, &VelaTestTrickle::sendNext);
    m_timer.start(20);
}

bool VelaTestTrickle::done() const
{
    return m_sent >= m_bytes.size();
}

void VelaTestTrickle::sendNext()
{
    if (done() || !m_client.isConnected()) {
        m_timer.stop();
        return;
    }
    m_client.socket()->write(m_bytes.mid(m_sent++, 1));
}
