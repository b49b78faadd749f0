#pragma once

#include "KVStateId.h"

// The states of the Orla cutter's machine and the numbers of the events that lead into them.
// Nothing in the machine leads into "PullManuallyPlacedPaper" and "DriftTest" yet (see
// OrlaCutter::pullManuallyPlacedPaper and OrlaCutter::requestDriftTest).
namespace OrlaCutterStates {

KV_STATE(ReadFirmware, 1002);
KV_STATE(WaitForConnection, 1003);
KV_STATE(Idle, 1004);
KV_STATE(InitializeCutter, 1005);
KV_STATE(PullManuallyPlacedPaper, 1006);
KV_STATE(WaitForPushPaper, 1007);
KV_STATE(PushPaper, 1008);
KV_STATE(HandoverFeed, 1009);
KV_STATE(HandoverCut, 1010);
KV_STATE(WaitForPaperCut, 1011);
KV_STATE(Eject, 1012);
KV_STATE(StraightenPaper, 1013);
KV_STATE(FindMarkOriginY, 1014);
KV_STATE(FindMarkOriginX1, 1015);
KV_STATE(FindMarkOriginX2, 1016);
KV_STATE(FindMarkTop1, 1017);
KV_STATE(FindMarkTop2, 1018);
KV_STATE(FindMarkTop3, 1019);
KV_STATE(PrepareCutPath, 1020);
KV_STATE(Cutting, 1021);
KV_STATE(DriftTest, 1022);
KV_STATE(DriftTestFindMarkY, 1023);
KV_STATE(DriftTestFindMarkX, 1024);
KV_STATE(ScaleCalibration, 1025);
KV_STATE(KnifeCalibration, 1026);
KV_STATE(KnifeCalibrationSeek, 1027);

} // namespace OrlaCutterStates
