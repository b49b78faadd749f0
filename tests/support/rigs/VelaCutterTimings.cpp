/*
 * Writes plain milliseconds into the Timing record that OrlaCutter::timing() returns by reference,
 * so the values outlast the call and no time scale is applied here.
 */
#include "VelaCutterTimings.h"

#include "OrlaCutter.h"

void VelaCutterTimings::orlaAgainstSimulator()
{
    OrlaCutter::Timing& timing = OrlaCutter::timing();
    timing.printerPollMs = 50;
    timing.paperCutMs = 150;
    timing.markFailureMs = 50;
    timing.ejectSettleMs = 20;
    timing.ejectPushMs = 10;
    timing.knifeCutSettleMs = 50;
}

void VelaCutterTimings::orlaAgainstScript()
{
    OrlaCutter::Timing& timing = OrlaCutter::timing();
    // Sets the same six fields as orlaAgainstSimulator() and four more, which that function would
    // leave as they are.
    timing.printerPollMs = 20;
    timing.paperCutMs = 20;
    timing.markFailureMs = 20;
    timing.ejectSettleMs = 1;
    timing.ejectPushMs = 1;
    timing.knifeCutSettleMs = 1;
    timing.manualPaperMs = 20;
    timing.driftPauseMs = 20;
    timing.configRetryMs = 20;
    timing.configSettleMs = 20;
}
