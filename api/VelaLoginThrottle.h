#pragma once

#include <QHash>
#include <QHostAddress>
#include <QVector>

class VelaClock;

// Slows down guessing: once an address has failed to log in freeFailures times within a window,
// each further attempt must wait, longer after every failure, until a login succeeds.
class VelaLoginThrottle
{
public:
    static constexpr int freeFailures = 5;
    static constexpr int windowSeconds = 60;
    static constexpr int maxDelaySeconds = 300;

    explicit VelaLoginThrottle(const VelaClock& clock);

    // Seconds the address must wait before its next attempt; 0 when it may try now.
    int retryAfter(const QHostAddress& address);
    void failed(const QHostAddress& address);
    void succeeded(const QHostAddress& address);

private:
    struct Record
    {
        QVector<qint64> failures; // msecs since the epoch, within the window
        int level = 0;
        qint64 blockedUntil = 0;
    };

    void forgetStale(qint64 now);

    const VelaClock& m_clock;
    QHash<QHostAddress, Record> m_records;
};
