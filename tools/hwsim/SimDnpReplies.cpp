/*
 * Gives each reply its length prefix, stamps it with a due time and queues it. A drain runs at
 * once and sends from the front whatever is due. The single-shot timer comes back for the rest.
 */
#include "SimDnpReplies.h"

#include "SimUsbPort.h"

SimDnpReplies::SimDnpReplies(SimUsbPort* port, QObject* parent)
    : QObject(parent)
    , m_port(port)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SimDnpReplies::sendDue);
    connect(m_port, &SimUsbPort::pluggedChanged, this, [this](bool) { m_replies.clear(); });
    m_clock.start();
}

void SimDnpReplies::send(const QByteArray& text)
{
    QByteArray bytes;
    if (m_oversizeOnce) {
        m_oversizeOnce = false;
        bytes = QByteArray::number(oversizeLength).rightJustified(8, '0');
    } else if (m_emptyOnce) {
        m_emptyOnce = false;
        bytes = QByteArray(8, '0');
    } else {
        bytes = QByteArray::number(text.size()).rightJustified(8, '0') + text;
    }
    // A one-shot length fault is used up above even when the reply is then withheld.
    if (m_withhold) {
        qInfo("printer: reply withheld");
        return;
    }
    m_replies.append(Reply{m_clock.elapsed() + m_delayMs, bytes});
    sendDue();
}

void SimDnpReplies::setWithheld(bool withheld)
{
    m_withhold = withheld;
}

void SimDnpReplies::setDelayMs(int delayMs)
{
    m_delayMs = delayMs;
}

void SimDnpReplies::emptyOnce()
{
    m_emptyOnce = true;
}

void SimDnpReplies::oversizeOnce()
{
    m_oversizeOnce = true;
}

void SimDnpReplies::sendDue()
{
    const qint64 now = m_clock.elapsed();
    // Only the front is tested, so a reply queued with a shorter delay waits behind an earlier one
    // and the order holds.
    while (!m_replies.isEmpty() && m_replies.first().due <= now) {
        m_port->send(m_replies.takeFirst().bytes);
    }
    if (!m_replies.isEmpty()) {
        m_timer.start(int(m_replies.first().due - now));
    }
}
