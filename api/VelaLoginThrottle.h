#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QVector>

class VelaClock;

// Slows down guessing, by source and by login: once an address (an IPv6 address by its /64, the
// part a single host is given) or a login has failed freeFailures times within a window, each
// further attempt must wait, longer after every failure. Attempts still being checked count as
// failures until they end, so parallel guesses are held up before they are checked. A failure is
// forgiven only by a success of the same login from the same address; an address that has logged
// in to a login before is held up by its own failures only, so that guessing from elsewhere does
// not lock the login's regular client out.
class VelaLoginThrottle
{
public:
    static constexpr int freeFailures = 5;
    static constexpr int windowSeconds = 60;
    static constexpr int maxDelaySeconds = 300;

    explicit VelaLoginThrottle(const VelaClock& clock);

    // Seconds the address must wait before its next attempt; 0 when it may try now.
    int retryAfter(const QHostAddress& address);
    // Seconds the attempt must wait, or 0 when it is taken: it is then in flight until failed()
    // or succeeded() ends it.
    int begin(const QHostAddress& address, const QString& login);
    void failed(const QHostAddress& address, const QString& login);
    void succeeded(const QHostAddress& address, const QString& login);

private:
    struct Failure
    {
        qint64 at; // msecs since the epoch
        QString other; // the login failed from an address, the address a login failed from
    };
    struct Record
    {
        QVector<Failure> failures; // within the window
        int inFlight = 0;
        int level = 0;
        qint64 blockedUntil = 0;
    };

    static QString sourceOf(const QHostAddress& address);
    int wait(const QString& key, qint64 now);
    int end(const QString& key, const QString& other, bool failed, qint64 now);
    bool knows(const QString& source, const QString& login) const;
    void forgetStale(qint64 now);

    const VelaClock& m_clock;
    // By "a:" and the source, and by "l:" and the login.
    QHash<QString, Record> m_records;
    // Sources and logins that logged in together, with the time of the last success.
    QHash<QString, qint64> m_known;
};
