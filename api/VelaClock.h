#pragma once

#include <QDateTime>

#include <functional>

// The time that session expiry and login throttling go by: the system clock, unless a test
// sets another one.
class VelaClock
{
public:
    QDateTime now() const;
    void set(std::function<QDateTime()> now);

private:
    std::function<QDateTime()> m_now;
};
