#pragma once

#include <QEvent>

// Base of the events a driver posts to move its machine: the event of a state carries nothing but
// that state's fixed type number (in the user range, never taken from registerEventType).
template<int Number>
class KVEvent : public QEvent
{
    static_assert(Number >= QEvent::User && Number <= QEvent::MaxUser, "event numbers are user events");

public:
    static constexpr int number = Number;

    KVEvent()
        : QEvent(QEvent::Type(Number))
    {
    }
};
