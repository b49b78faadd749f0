/*
 * Cuts the byte stream from the port into command frames and reports what does not fit as data
 * errors. receive() collects the bytes and calls takeFrame() until nothing more can be taken. A
 * frame passes through takeFrame() at least twice: once to announce its header, then again until
 * its payload is complete. The timer runs only while bytes are left over.
 */
#include "SimDnpFrameReader.h"

#include "SimUsbPort.h"

namespace {
constexpr int headerSize = 32;

const char escP[] = "\x1bP";

bool isPrintable(const QByteArray& text)
{
    for (char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}
}

bool SimDnpFrameReader::isDigits(const QByteArray& text)
{
    for (char c : text) {
        // Checked byte by byte because toInt() would also accept signs and surrounding spaces.
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.isEmpty();
}

SimDnpFrameReader::SimDnpFrameReader(SimUsbPort* port, int frameTimeoutMs, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_timeoutMs(frameTimeoutMs)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(frameTimeoutMs);
    connect(&m_timer, &QTimer::timeout, this, &SimDnpFrameReader::dropIncompleteFrame);
    connect(m_port, &SimUsbPort::received, this, &SimDnpFrameReader::receive);
    connect(m_port, &SimUsbPort::pluggedChanged, this, &SimDnpFrameReader::clear);
}

int SimDnpFrameReader::pending() const
{
    return m_input.size();
}

void SimDnpFrameReader::resume()
{
    if (!m_input.isEmpty()) {
        m_timer.start();
    }
}

void SimDnpFrameReader::clear()
{
    m_input.clear();
    m_headerAnnounced = false;
    m_timer.stop();
}

void SimDnpFrameReader::receive(const QByteArray& data)
{
    m_input.append(data);
    while (takeFrame()) { }
    if (m_input.isEmpty()) {
        m_timer.stop();
    } else {
        // Restarted with each arrival, so the timeout measures the silence since the last bytes
        // and not the age of the frame.
        m_timer.start();
    }
}

void SimDnpFrameReader::dropIncompleteFrame()
{
    if (m_input.isEmpty()) {
        return;
    }
    if (!m_port->isReading()) {
        // Stalled on purpose: the frame is waiting for us, not for its host.
        m_timer.start();
        return;
    }
    const int size = m_input.size();
    m_input.clear();
    m_headerAnnounced = false;
    emit dataError(
        QStringLiteral("incomplete frame of %1 bytes dropped after %2 ms without more").arg(size).arg(m_timeoutMs));
}

bool SimDnpFrameReader::takeFrame()
{
    if (m_input.size() < 2) {
        return false;
    }
    if (!m_input.startsWith(escP)) {
        const int next = m_input.indexOf(escP, 1);
        // A final ESC may be the first half of the next "ESC P" and is kept: of "abc" and ESC, 3
        // bytes are skipped and 1 stays.
        const int skipped = next < 0 ? m_input.size() - (m_input.endsWith('\x1b') ? 1 : 0) : next;
        emit dataError(QStringLiteral("%1 bytes without a command header").arg(skipped));
        m_input.remove(0, skipped);
        return !m_input.isEmpty() && next >= 0;
    }
    if (m_input.size() < headerSize) {
        return false;
    }
    const QByteArray header = m_input.left(headerSize);
    const QByteArray commandClass = header.mid(2, 6);
    const QByteArray name = header.mid(8, 16);
    const QByteArray digits = header.mid(24, 8);
    if (!isPrintable(commandClass) || !isPrintable(name) || !isDigits(digits)) {
        emit dataError(QStringLiteral("malformed command header %1").arg(QString::fromLatin1(header.toHex())));
        // Only the "ESC P" goes, so that a true header within the following 30 bytes is still
        // found on the next pass.
        m_input.remove(0, 2);
        return true;
    }
    const int length = digits.toInt();
    // The flag makes sure the header is announced once, though it is parsed again each time more
    // payload arrives.
    if (!m_headerAnnounced) {
        m_headerAnnounced = true;
        emit headerReceived(commandClass.trimmed(), name.trimmed());
        // What the header set off may have unplugged the port.
        return !m_input.isEmpty();
    }
    if (m_input.size() < headerSize + length) {
        return false;
    }
    const QByteArray payload = m_input.mid(headerSize, length);
    // The frame leaves the input before the signal is sent, so a receiver that unplugs the port,
    // and thereby clears the input, does no harm to it.
    m_input.remove(0, headerSize + length);
    m_headerAnnounced = false;
    emit frameReceived(header, commandClass.trimmed(), name.trimmed(), payload);
    return true;
}
