#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class SimUsbPort;

// The command frames a DNP printer's host writes: a 32-byte header that starts with "ESC P" and
// holds the command's class, its name and 8 digits of payload length, then the payload. Bytes
// without a header are skipped and a malformed header is passed over, each reported as a data
// error; a frame whose bytes stop coming is dropped after the timeout, unless the port stopped
// reading on purpose. A port unplugged or plugged in loses what it had received.
class SimDnpFrameReader : public QObject
{
    Q_OBJECT

public:
    SimDnpFrameReader(SimUsbPort* port, int frameTimeoutMs, QObject* parent);

    // Whether text is a number of digits only, as the header's length and the commands' fields are.
    static bool isDigits(const QByteArray& text);

    // The bytes received of a frame not yet complete.
    int pending() const;
    // The port reads again: a frame it had begun waits the whole timeout anew.
    void resume();

signals:
    // A frame's header has come, before its data; class and name without their padding.
    void headerReceived(const QByteArray& commandClass, const QByteArray& name);
    void frameReceived(const QByteArray& header, const QByteArray& commandClass, const QByteArray& name,
                       const QByteArray& payload);
    void dataError(const QString& what);

private:
    void receive(const QByteArray& data);
    // Takes one frame (or what is no frame) off the input; false when more bytes are needed.
    bool takeFrame();
    void dropIncompleteFrame();
    void clear();

    SimUsbPort* m_port;
    int m_timeoutMs;
    QByteArray m_input;
    bool m_headerAnnounced = false;
    QTimer m_timer;
};
