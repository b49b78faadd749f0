#pragma once

#include <QString>
#include <QStringList>

// The operator's hold on the queue's orders, as the queue grants it: whoever runs the queue
// offers it to the API. Every call may block briefly until the queue has acted.
class VelaJobControl
{
public:
    enum class Result {
        Done,
        Unknown, // no order of that id waits or prints
        Printing, // the order is being printed and cannot be held
    };

    virtual ~VelaJobControl() = default;

    // The orders the queue has begun, in the order it began them.
    virtual QStringList begunOrders() = 0;
    // A pending order is removed; the printing one stops after the sheets in the machine and is
    // kept as cancelled.
    virtual Result cancel(const QString& id) = 0;
    // A held order is skipped until it is released; held or released, it stays so over a restart.
    virtual Result hold(const QString& id, bool held) = 0;
};
