#include "KVState.h"

#include "KVStateMachine.h"

KVState::KVState(const QString& name, int eventType, QState* parent)
    : QState(parent)
    , m_eventType(eventType)
{
    setObjectName(name);
}

void KVState::onEntry(QEvent* event)
{
    QState::onEntry(event);
    auto* kvMachine = qobject_cast<KVStateMachine*>(machine());
    if (!kvMachine)
        return;
    connect(kvMachine, &KVStateMachine::gotData, this, &KVState::gotData, Qt::UniqueConnection);
    // Reported before entered() fires, so the status names the state while its entry action runs.
    emit kvMachine->stateChanged(objectName());
}

void KVState::onExit(QEvent* event)
{
    // Cut the line input first: the next state's entry action must not see lines meant for it here.
    if (auto* kvMachine = qobject_cast<KVStateMachine*>(machine()))
        disconnect(kvMachine, &KVStateMachine::gotData, this, &KVState::gotData);
    QState::onExit(event);
}
