#include "KVStateMachine.h"

#include "KVState.h"
#include "KVTransition.h"

KVStateMachine::KVStateMachine(const QString& name, QObject* parent)
    : QStateMachine(parent)
{
    setObjectName(name);
}

KVState* KVStateMachine::addState(const QString& name, int eventType)
{
    auto* state = new KVState(name, eventType, this);
    m_states.insert(name, state);
    return state;
}

KVState* KVStateMachine::state(const QString& name) const
{
    return m_states.value(name);
}

void KVStateMachine::addTransitions(const char* source, const QList<const char*>& targets)
{
    for (const char* target : targets)
        addTransitionTo(state(source), state(target));
}

QString KVStateMachine::activeStateName() const
{
    const auto active = configuration();
    if (active.isEmpty())
        return QStringLiteral("???");
    return (*active.begin())->objectName();
}
