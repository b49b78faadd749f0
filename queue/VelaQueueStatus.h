#pragma once

#include "VelaSheetLedger.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// The queue's part of the served status: "queueState" with the order ("queueOrder") and the copy
// ("queueCopy" of "queueCopies") it concerns, and the last failure ("queueFailure").
class VelaQueueStatus
{
public:
    // false when the status stays as it was.
    bool setState(const QString& state, const VelaSheetLedger::Copy& copy = VelaSheetLedger::Copy());
    void setFailure(const QString& failure);
    QVariantMap map() const;

    // What the machine does, told by its newest sheet (sheets oldest first): taken over by the
    // cutter, printing (while the one before it may be cut), or waiting in the printer for a
    // cutter that takes none; "idle" without sheets.
    static QString machineState(const QList<VelaSheetLedger::Sheet>& sheets, bool cutterAway,
                                const QString& cutterState);

private:
    QVariantMap m_map;
};
