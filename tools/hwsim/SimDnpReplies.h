#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class SimUsbPort;

// The replies of a DNP printer: each its text after 8 digits of its length, sent in order once
// due. On demand they are withheld, sent later, or the next one comes with length 0 or announces
// more bytes than it sends. A port unplugged or plugged in loses the replies not yet sent.
class SimDnpReplies : public QObject
{
    Q_OBJECT

public:
    static constexpr int oversizeLength = 9000;

    SimDnpReplies(SimUsbPort* port, QObject* parent);

    void send(const QByteArray& text);

    void setWithheld(bool withheld);
    void setDelayMs(int delayMs);
    void emptyOnce();
    void oversizeOnce();

private:
    struct Reply
    {
        qint64 due;
        QByteArray bytes;
    };

    void sendDue();

    SimUsbPort* m_port;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QList<Reply> m_replies;
    bool m_withhold = false;
    int m_delayMs = 0;
    bool m_emptyOnce = false;
    bool m_oversizeOnce = false;
};
