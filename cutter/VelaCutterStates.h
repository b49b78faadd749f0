#pragma once

#include "KVStateId.h"

// The states of the Vela cutter's machine and the numbers of the events that lead into them. They
// live in their own namespace because the Orla driver has states of the same names.
namespace VelaCutterStates {

KV_STATE(WaitForService, 1101);
KV_STATE(GotConnection, 1102);
KV_STATE(WaitForConnection, 1103);
KV_STATE(InitCutter, 1104);
KV_STATE(Idle, 1105);
KV_STATE(Eject, 1106);
KV_STATE(WaitForPrint, 1107);
KV_STATE(WaitForPushPaper, 1108);
KV_STATE(GetFirmwareVersion, 1109);
KV_STATE(GetEEPROM, 1110);
KV_STATE(SetDateTime, 1111);
KV_STATE(ReadEvents, 1112);
KV_STATE(WaitForCutPaper, 1114);
KV_STATE(CutPaper, 1115);
KV_STATE(FlipPaper, 1116);
KV_STATE(FeedPaper, 1117);
KV_STATE(ServiceMode, 1118);
KV_STATE(FindPaperEdges, 1119);
KV_STATE(FindMarks, 1120);
KV_STATE(Cutting, 1121);
KV_STATE(StartCalibration, 1122);
KV_STATE(Calibration, 1123);

} // namespace VelaCutterStates
