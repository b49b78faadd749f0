#pragma once

#include "VelaOrderLedger.h"
#include "VelaWholeRoad.h"

#include <QString>
#include <QStringList>

// The fault and crash tables: a 3-sheet order (two stickers, 2 and 1 copies) through the whole
// road with one fault timed to a moment of its sheets (the simulator's "at <moment>" commands), or
// with the service killed at such a moment and started again. Afterwards every copy must be cut
// exactly once along its line, at most the sheets in the machine wasted (one for a fault), and the
// next order must run. A test calls
// the runners through VELA_STEP.
class VelaFaultRoad
{
public:
    struct Fault
    {
        QStringList arm; // simulator commands before the order
        QString key; // the served status key that shows the fault ...
        QString value; // ... with this value
        QStringList clear; // simulator commands that end the fault
        // A fault there before the order comes: what the queue then says it waits for ("waiting
        // for cutter: WaitForConnection"); empty for a fault timed to a moment of the order.
        QString waitsBeforeOrder;
    };

    enum class Kill { AtMark, AfterAccepted, DuringUpload };
    struct Crash
    {
        QStringList simulatorArguments;
        QStringList arm; // simulator commands before the order; one of them a mark
        // "printer", "cutter" or both: whose marks say the moment has come. The kill waits for
        // every one, so that no command armed for the moment is left to come after the restart.
        QStringList markedDevices;
        Kill kill = Kill::AtMark;
        // Sheets in the machine at the kill (one cut while the next prints): the most it may waste.
        int sheetsInMachine = 1;
        // How long a sheet prints at product speed; 0 for the rig's usual time.
        int printTimeMs = 0;
        // After the mark, the kill waits until the first order's progress file tells this copy
        // (0 for the first) cut; -1 kills at the mark.
        int recordedCopy = -1;
    };

    // What a crash test found, added up over the table.
    struct Totals
    {
        int accepted = 0;
        int completed = 0;
        int cutTwice = 0;
        int lost = 0;
        int wasted = 0;
    };

    void prepare();
    void stop();

    void runFault(const Fault& fault);
    void runCrash(const Crash& crash);
    const Totals& totals() const;

private:
    void checkOrdersEnded(const VelaOrderLedger& ledger, int stickers, int sheetsInMachine);
    void sendNextOrder(VelaOrderLedger& ledger, int stickers);
    void waitForMark(const QString& device);
    void waitForRecordedCut(const QByteArray& order, int copy);
    void killDuringUpload();

    VelaWholeRoad m_road;
    Totals m_totals;
};
