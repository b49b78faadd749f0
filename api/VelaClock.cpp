/*
 * Returns the time from the function set, otherwise the system's.
 */
#include "VelaClock.h"

QDateTime VelaClock::now() const
{
    return m_now ? m_now() : QDateTime::currentDateTime();
}

void VelaClock::set(std::function<QDateTime()> now)
{
    m_now = std::move(now);
}
