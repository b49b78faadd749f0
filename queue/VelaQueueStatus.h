#pragma once

#include "VelaSheetLedger.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// The queue's part of the served status: "queueState" with the order ("queueOrder") and the copy
// ("queueCopy" of "queueCopies") it concerns, the last failure ("queueFailure") and the last sheet
// the cutter could not work ("queueSheetFault").
class VelaQueueStatus
{
public:
    // false when the status stays as it was.
    bool setState(const QString& state, const VelaSheetLedger::Copy& copy = VelaSheetLedger::Copy());
    void setFailure(const QString& failure);
    // Why the cutter could not work the last sheet ("queueSheetFault"), empty once one is cut;
    // false when it stays as it was.
    bool setSheetFault(const QString& reason);
    QVariantMap map() const;

    // What the machine does, told by its newest sheet (sheets oldest first): taken over by the
    // cutter, printing (while the one before it may be cut), or waiting in the printer for a
    // cutter that takes none; "idle" without sheets.
    static QString machineState(const QList<VelaSheetLedger::Sheet>& sheets, bool cutterAway,
                                const QString& cutterState);

private:
    QVariantMap m_map;
};
