#include "VelaLoginThrottle.h"

#include "VelaApiLog.h"
#include "VelaClock.h"

#include <QtDebug>

#include <algorithm>

namespace {

constexpr int staleRecords = 4096;

} // namespace

VelaLoginThrottle::VelaLoginThrottle(const VelaClock& clock)
    : m_clock(clock)
{
}

int VelaLoginThrottle::retryAfter(const QHostAddress& address)
{
    const auto record = m_records.constFind(address);
    if (record == m_records.cend())
        return 0;
    const qint64 wait = record->blockedUntil - m_clock.now().toMSecsSinceEpoch();
    return wait > 0 ? int((wait + 999) / 1000) : 0;
}

void VelaLoginThrottle::failed(const QHostAddress& address)
{
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    if (m_records.size() > staleRecords)
        forgetStale(now);
    Record& record = m_records[address];
    const qint64 windowStart = now - qint64(windowSeconds) * 1000;
    record.failures.erase(std::remove_if(record.failures.begin(), record.failures.end(),
                                         [windowStart](qint64 at) { return at < windowStart; }),
                          record.failures.end());
    if (record.failures.isEmpty())
        record.level = 0;
    record.failures.append(now);
    if (record.failures.size() < freeFailures)
        return;
    const int delay = std::min(maxDelaySeconds, 1 << std::min(record.level, 16));
    ++record.level;
    record.blockedUntil = now + qint64(delay) * 1000;
    qCWarning(velaApi, "VelaLoginThrottle: %d failed logins from %s, next attempt in %d s", int(record.failures.size()),
              qUtf8Printable(address.toString()), delay);
}

void VelaLoginThrottle::succeeded(const QHostAddress& address)
{
    m_records.remove(address);
}

// Addresses that tried long ago and are not blocked need no record.
void VelaLoginThrottle::forgetStale(qint64 now)
{
    const qint64 windowStart = now - qint64(windowSeconds) * 1000;
    for (auto record = m_records.begin(); record != m_records.end();) {
        const bool recent = !record->failures.isEmpty() && record->failures.last() >= windowStart;
        if (!recent && record->blockedUntil <= now)
            record = m_records.erase(record);
        else
            ++record;
    }
}
