#include "VelaLoginThrottle.h"

#include "VelaApiLog.h"
#include "VelaClock.h"

#include <QtDebug>

#include <algorithm>

namespace {

constexpr int staleRecords = 4096;
// An address that logged in to a login counts as that login's regular client this long.
constexpr qint64 knownMsecs = qint64(24) * 3600 * 1000;
// Logins come from clients: a record keeps only so much of one.
constexpr int loginKeyLength = 256;

QString addressKey(const QString& source)
{
    return QStringLiteral("a:") + source;
}

QString loginKey(const QString& login)
{
    return QStringLiteral("l:") + login.left(loginKeyLength);
}

QString pairKey(const QString& source, const QString& login)
{
    return source + '\n' + login.left(loginKeyLength);
}

} // namespace

VelaLoginThrottle::VelaLoginThrottle(const VelaClock& clock)
    : m_clock(clock)
{
}

// One host may hold a whole IPv6 /64; an IPv4 address (also one mapped into IPv6) is one source.
QString VelaLoginThrottle::sourceOf(const QHostAddress& address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(bytes.c + 8, bytes.c + 16, quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

int VelaLoginThrottle::retryAfter(const QHostAddress& address)
{
    return wait(addressKey(sourceOf(address)), m_clock.now().toMSecsSinceEpoch());
}

int VelaLoginThrottle::begin(const QHostAddress& address, const QString& login)
{
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    const QString source = sourceOf(address);
    int delay = wait(addressKey(source), now);
    if (!knows(source, login))
        delay = std::max(delay, wait(loginKey(login), now));
    if (delay > 0)
        return delay;
    if (m_records.size() > staleRecords)
        forgetStale(now);
    ++m_records[addressKey(source)].inFlight;
    ++m_records[loginKey(login)].inFlight;
    return 0;
}

void VelaLoginThrottle::failed(const QHostAddress& address, const QString& login)
{
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    const QString source = sourceOf(address);
    if (const int delay = end(addressKey(source), login, true, now))
        qCWarning(velaApi, "VelaLoginThrottle: %d failed logins from %s, next attempt in %d s",
                  int(m_records.value(addressKey(source)).failures.size()), qUtf8Printable(source), delay);
    if (const int delay = end(loginKey(login), source, true, now))
        qCWarning(velaApi, "VelaLoginThrottle: %d failed logins for '%s', next attempt in %d s",
                  int(m_records.value(loginKey(login)).failures.size()), qUtf8Printable(login.left(loginKeyLength)),
                  delay);
}

void VelaLoginThrottle::succeeded(const QHostAddress& address, const QString& login)
{
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    const QString source = sourceOf(address);
    end(addressKey(source), login, false, now);
    end(loginKey(login), source, false, now);
    if (m_known.size() > staleRecords) {
        for (auto known = m_known.begin(); known != m_known.end();)
            known = now - *known >= knownMsecs ? m_known.erase(known) : std::next(known);
    }
    m_known.insert(pairKey(source, login), now);
}

// Blocked: until the block ends. Otherwise as many attempts may be in flight as failures are left
// before a block, and at least one.
int VelaLoginThrottle::wait(const QString& key, qint64 now)
{
    const auto record = m_records.constFind(key);
    if (record == m_records.cend())
        return 0;
    if (record->blockedUntil > now)
        return int((record->blockedUntil - now + 999) / 1000);
    const qint64 windowStart = now - qint64(windowSeconds) * 1000;
    const int recent = int(std::count_if(record->failures.cbegin(), record->failures.cend(),
                                         [windowStart](const Failure& failure) { return failure.at >= windowStart; }));
    return record->inFlight >= std::max(1, freeFailures - recent) ? 1 : 0;
}

// Ends an attempt in flight. A failure is recorded with what it failed with; a success forgives
// the failures of the same pair of login and address only. Returns the seconds of a block the
// failure began, or 0.
int VelaLoginThrottle::end(const QString& key, const QString& other, bool failed, qint64 now)
{
    Record& record = m_records[key];
    record.inFlight = std::max(0, record.inFlight - 1);
    const qint64 windowStart = now - qint64(windowSeconds) * 1000;
    const QString partner = key.startsWith(QLatin1String("a:")) ? other.left(loginKeyLength) : other;
    record.failures.erase(std::remove_if(record.failures.begin(), record.failures.end(),
                                         [&](const Failure& failure) {
                                             return failure.at < windowStart || (!failed && failure.other == partner);
                                         }),
                          record.failures.end());
    if (record.failures.isEmpty()) {
        record.level = 0;
        if (!failed)
            record.blockedUntil = 0;
    }
    if (!failed) {
        if (record.failures.isEmpty() && record.inFlight == 0)
            m_records.remove(key);
        return 0;
    }
    record.failures.append({now, partner});
    if (record.failures.size() < freeFailures)
        return 0;
    const int delay = std::min(maxDelaySeconds, 1 << std::min(record.level, 16));
    ++record.level;
    record.blockedUntil = now + qint64(delay) * 1000;
    return delay;
}

bool VelaLoginThrottle::knows(const QString& source, const QString& login) const
{
    const auto known = m_known.constFind(pairKey(source, login));
    return known != m_known.cend() && m_clock.now().toMSecsSinceEpoch() - *known < knownMsecs;
}

// Sources and logins that tried long ago, wait for nothing and have nothing in flight need no record.
void VelaLoginThrottle::forgetStale(qint64 now)
{
    const qint64 windowStart = now - qint64(windowSeconds) * 1000;
    for (auto record = m_records.begin(); record != m_records.end();) {
        const bool recent = !record->failures.isEmpty() && record->failures.last().at >= windowStart;
        if (!recent && record->blockedUntil <= now && record->inFlight == 0)
            record = m_records.erase(record);
        else
            ++record;
    }
}
