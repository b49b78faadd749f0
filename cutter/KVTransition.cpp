/*
 * Matches events by their bare type number, which addTransitionTo takes from the target state, so
 * a transition needs no data from the event.
 */
#include "KVTransition.h"

#include "KVState.h"

#include <QEvent>

KVTransition::KVTransition(int eventType)
    : QAbstractTransition()
    , m_eventType(eventType)
{
}

bool KVTransition::eventTest(QEvent* event)
{
    return event->type() == m_eventType;
}

void KVTransition::onTransition(QEvent*)
{
}

KVTransition* addTransitionTo(KVState* source, KVState* target)
{
    auto* transition = new KVTransition(target->eventType());
    transition->setTargetState(target);
    source->addTransition(transition);
    return transition;
}
