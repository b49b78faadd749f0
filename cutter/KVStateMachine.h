#pragma once

#include "KVStateId.h"

#include <QHash>
#include <QStateMachine>
#include <QString>

#include <initializer_list>
#include <vector>

class KVState;

// A flat state machine that a cutter driver feeds with the cutter's reply lines. Every line given
// to gotData is passed on to the active state only; every state entered is reported by name.
// States are kept by their event number, the key of every transition into them.
class KVStateMachine : public QStateMachine
{
    Q_OBJECT

public:
    // A state and the states the machine may move to from it.
    struct Transitions
    {
        KVStateId source;
        std::vector<KVStateId> targets;
    };

    KVStateMachine(const QString& name, QObject* parent);

    // A new state of this machine; null, with a critical log line, when the id is empty, its
    // number lies outside the user event range or another state has it already.
    KVState* addState(const KVStateId& id);
    // The state added with this id's number, or null.
    KVState* state(const KVStateId& id) const;
    // A transition from source to each of targets. All of them must have been added: otherwise
    // nothing is added, and a critical log line names the missing state.
    bool addTransitions(const KVStateId& source, std::initializer_list<KVStateId> targets);
    bool addTransitions(const KVStateId& source, const std::vector<KVStateId>& targets);
    // Each row of a table; false when any row was refused.
    bool addTransitions(const std::vector<Transitions>& table);
    // Moves the machine into state, now (after the events already posted) or after milliseconds.
    void post(const KVStateId& state);
    void postDelayed(const KVStateId& state, int milliseconds);
    bool isIn(const KVStateId& state) const;
    // The name of the state the machine is in, "???" before it has started.
    QString activeStateName() const;

signals:
    // Emitted by the entered state before its entry action runs.
    void stateChanged(QString name);
    // One reply line; the active state forwards it to its own gotData.
    void gotData(QString line);

private:
    QHash<int, KVState*> m_states;
};
