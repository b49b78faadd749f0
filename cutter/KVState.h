#pragma once

#include <QState>
#include <QString>

// A state that is entered when an event of exactly its own type number is posted to the machine,
// and that receives the machine's reply lines for as long as it is active.
class KVState : public QState
{
    Q_OBJECT

public:
    KVState(const QString& name, int eventType, QState* parent);

    int eventType() const { return m_eventType; }

signals:
    void gotData(QString line);

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;

private:
    int m_eventType;
};
