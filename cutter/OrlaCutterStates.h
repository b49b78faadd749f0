#pragma once

#include "KVStateMachine.h"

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

// Where the machine may move from each state.
inline const std::vector<KVStateMachine::Transitions> transitions = {
    {WaitForConnection, {ReadFirmware}},
    // The start-up and a hand-over that failed end with Eject: whatever sheet the cutter may hold
    // goes out first.
    {ReadFirmware, {WaitForConnection, Idle, Eject}},
    {Idle, {WaitForConnection, InitializeCutter, PullManuallyPlacedPaper, Eject}},
    {InitializeCutter, {WaitForConnection, WaitForPushPaper}},
    {WaitForPushPaper, {WaitForConnection, WaitForPushPaper, PushPaper, Eject, Idle}},
    {PushPaper, {WaitForConnection, PushPaper, HandoverFeed, Eject}},
    {HandoverFeed, {WaitForConnection, HandoverFeed, HandoverCut, Eject}},
    {HandoverCut, {WaitForConnection, WaitForPaperCut}},
    {WaitForPaperCut, {WaitForConnection, StraightenPaper, Eject}},
    {PullManuallyPlacedPaper, {StraightenPaper, FindMarkOriginY}},
    {StraightenPaper, {WaitForConnection, FindMarkOriginY}},
    {FindMarkOriginY, {WaitForConnection, FindMarkOriginX1, Eject}},
    {FindMarkOriginX1, {WaitForConnection, FindMarkOriginX2, FindMarkOriginY, Eject}},
    {FindMarkOriginX2, {WaitForConnection, FindMarkTop1, Eject}},
    {FindMarkTop1, {WaitForConnection, FindMarkTop2, Eject}},
    {FindMarkTop2, {WaitForConnection, FindMarkTop3, Eject}},
    {FindMarkTop3, {WaitForConnection, Eject, PrepareCutPath}},
    {PrepareCutPath, {WaitForConnection, ScaleCalibration, Cutting}},
    {Cutting, {WaitForConnection, Eject, DriftTest}},
    {Eject, {WaitForConnection, Idle}},
    {DriftTest, {WaitForConnection, DriftTestFindMarkY}},
    {DriftTestFindMarkY, {WaitForConnection, Eject, DriftTestFindMarkX}},
    {DriftTestFindMarkX, {WaitForConnection, Eject}},
    {ScaleCalibration, {WaitForConnection, KnifeCalibration, Eject}},
    {KnifeCalibration, {WaitForConnection, Eject, KnifeCalibrationSeek}},
    {KnifeCalibrationSeek, {WaitForConnection, Cutting, Eject}},
};

} // namespace OrlaCutterStates
