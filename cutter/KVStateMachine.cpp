/*
 * Keeps the states in a hash under their event number and builds the transitions between them, so
 * that posting a state's number is all it takes to move the machine. States must be added before
 * the transitions that name them. Bad input is refused with a critical log line and leaves the
 * machine as it was.
 */
#include "KVStateMachine.h"

#include "KVState.h"
#include "KVTransition.h"
#include "VelaCutterLog.h"

#include <QEvent>

KVStateMachine::KVStateMachine(const QString& name, QObject* parent)
    : QStateMachine(parent)
{
    setObjectName(name);
}

KVState* KVStateMachine::addState(const KVStateId& id)
{
    const char* refusal = nullptr;
    if (!id.isValid())
        refusal = "the state has no name or number";
    else if (id.event < QEvent::User || id.event > QEvent::MaxUser)
        refusal = "its number is no user event";
    else if (m_states.contains(id.event))
        refusal = "another state has its number";
    if (refusal) {
        qCCritical(velaCutter, "KVStateMachine::addState('%s', %d) refused in machine '%s': %s", id.name ? id.name : "",
                   id.event, qUtf8Printable(objectName()), refusal);
        return nullptr;
    }
    // With the machine as parent the state is a top-level one and is deleted with the machine; the
    // hash holds plain pointers.
    auto* state = new KVState(QString::fromLatin1(id.name), id.event, this);
    m_states.insert(id.event, state);
    return state;
}

KVState* KVStateMachine::state(const KVStateId& id) const
{
    return m_states.value(id.event);
}

bool KVStateMachine::addTransitions(const KVStateId& source, std::initializer_list<KVStateId> targets)
{
    // The vector picks the overload that does the work; passing the list on as it is would call
    // this function again.
    return addTransitions(source, std::vector<KVStateId>(targets));
}

bool KVStateMachine::addTransitions(const std::vector<Transitions>& table)
{
    // The call stands left of && below, so a refused row does not keep the rows after it from
    // being added.
    bool added = true;
    for (const Transitions& row : table)
        added = addTransitions(row.source, row.targets) && added;
    return added;
}

bool KVStateMachine::addTransitions(const KVStateId& source, const std::vector<KVStateId>& targets)
{
    // A state of another machine with the same number counts as missing too.
    const auto missing = [this](const KVStateId& id) {
        return !id.isValid() || !state(id) || state(id)->objectName() != QLatin1String(id.name);
    };
    // Every id is checked before the first transition is made; the first missing one is kept for
    // the log.
    const KVStateId* unknown = missing(source) ? &source : nullptr;
    for (const KVStateId& target : targets) {
        if (!unknown && missing(target))
            unknown = &target;
    }
    if (unknown) {
        qCCritical(velaCutter,
                   "KVStateMachine::addTransitions('%s') refused: machine '%s' has no state '%s' (event %d)",
                   source.name ? source.name : "", qUtf8Printable(objectName()), unknown->name ? unknown->name : "",
                   unknown->event);
        return false;
    }
    for (const KVStateId& target : targets)
        addTransitionTo(state(source), state(target));
    return true;
}

void KVStateMachine::post(const KVStateId& state)
{
    // The machine takes ownership of the event. One that the active state has no transition for is
    // dropped, so a post works only along the transitions added.
    postEvent(new QEvent(QEvent::Type(state.event)));
}

void KVStateMachine::postDelayed(const KVStateId& state, int milliseconds)
{
    postDelayedEvent(new QEvent(QEvent::Type(state.event)), milliseconds);
}

bool KVStateMachine::isIn(const KVStateId& state) const
{
    KVState* kvState = this->state(state);
    return kvState && configuration().contains(kvState);
}

QString KVStateMachine::activeStateName() const
{
    const auto active = configuration();
    if (active.isEmpty())
        return QStringLiteral("???");
    return (*active.begin())->objectName();
}
