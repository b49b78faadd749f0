#pragma once

#include <QHash>
#include <QList>
#include <QStateMachine>
#include <QString>

class KVState;

// A flat state machine that a cutter driver feeds with the cutter's reply lines. Every line given
// to gotData is passed on to the active state only; every state entered is reported by name.
class KVStateMachine : public QStateMachine
{
    Q_OBJECT

public:
    KVStateMachine(const QString& name, QObject* parent);

    // A new state of this machine, found later by its name.
    KVState* addState(const QString& name, int eventType);
    KVState* state(const QString& name) const;
    // A transition from the state source to each of targets, all named.
    void addTransitions(const char* source, const QList<const char*>& targets);
    // The name of the state the machine is in, "???" before it has started.
    QString activeStateName() const;

signals:
    // Emitted by the entered state before its entry action runs.
    void stateChanged(QString name);
    // One reply line; the active state forwards it to its own gotData.
    void gotData(QString line);

private:
    QHash<QString, KVState*> m_states;
};
