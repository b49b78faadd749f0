#pragma once

#include <QMetaType>

// Where the printer's paper path is, read from its cut-mode reply ("INFO" "CUT_MODE"): the
// vocabulary in which the cutters follow the printed sheet out of the printer.
enum class VelaPaperState : int {
    Idle = 0, // no sheet in the paper path
    Busy = 1, // printing, or cutting a sheet off
    SheetWaiting = 3, // a printed sheet waits at the exit to be fed out
    Feeding = 4, // the sheet is being fed out and may be cut off
    Fault = 5, // the printer is in a fault
    Unknown = 6, // a reply the table does not know
    Disabled = 9000, // the driver is switched off and did not ask
};

Q_DECLARE_METATYPE(VelaPaperState)
