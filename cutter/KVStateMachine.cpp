#include "KVStateMachine.h"

KVStateMachine::KVStateMachine(const QString& name, QObject* parent)
    : QStateMachine(parent)
{
    setObjectName(name);
}
