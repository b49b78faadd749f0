#pragma once

#include <QAbstractTransition>

class KVState;

// Taken when an event of exactly eventType is posted; the number is always that of its target.
class KVTransition : public QAbstractTransition
{
    Q_OBJECT

public:
    explicit KVTransition(int eventType);

    int eventType() const { return m_eventType; }

protected:
    bool eventTest(QEvent* event) override;
    void onTransition(QEvent* event) override;

private:
    int m_eventType;
};

// Lets the machine move from source to target when target's event is posted; source takes
// ownership of the transition. A state may lead to itself, which re-runs its entry action.
KVTransition* addTransitionTo(KVState* source, KVState* target);
