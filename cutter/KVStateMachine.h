#pragma once

#include <QStateMachine>
#include <QString>

// A flat state machine that a cutter driver feeds with the cutter's reply lines. Every line given
// to gotData is passed on to the active state only; every state entered is reported by name.
class KVStateMachine : public QStateMachine
{
    Q_OBJECT

public:
    KVStateMachine(const QString& name, QObject* parent);

signals:
    // Emitted by the entered state before its entry action runs.
    void stateChanged(QString name);
    // One reply line; the active state forwards it to its own gotData.
    void gotData(QString line);
};
