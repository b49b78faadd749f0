#pragma once

#include "KVStateMachine.h"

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

// Where the machine may move from each state.
inline const std::vector<KVStateMachine::Transitions> transitions = {
    {WaitForService, {WaitForConnection}},
    {WaitForConnection, {WaitForService, GotConnection}},
    // Out of service mode, out of the start-up and out of a hand-over that failed through Eject:
    // whatever sheet the unit may hold goes out first.
    {ServiceMode, {WaitForConnection, Idle, Eject}},
    {GotConnection, {WaitForConnection, GotConnection, ServiceMode, InitCutter}},
    {InitCutter, {WaitForConnection, ServiceMode, InitCutter, GetFirmwareVersion}},
    {GetFirmwareVersion, {WaitForConnection, ServiceMode, GetEEPROM}},
    {GetEEPROM, {WaitForConnection, ServiceMode, SetDateTime}},
    {SetDateTime, {WaitForConnection, ServiceMode, ReadEvents}},
    {ReadEvents, {WaitForConnection, ServiceMode, Idle, Eject}},
    {Idle,
     {WaitForService, WaitForConnection, ServiceMode, WaitForPrint, Eject, StartCalibration, CutPaper, WaitForPushPaper,
      FlipPaper}},
    {StartCalibration, {WaitForService, WaitForConnection, Eject, Idle, WaitForPrint}},
    {WaitForPrint, {WaitForConnection, ServiceMode, WaitForPrint, WaitForPushPaper, Eject, Idle}},
    {WaitForPushPaper, {WaitForConnection, ServiceMode, WaitForPushPaper, WaitForCutPaper, Eject}},
    {WaitForCutPaper, {WaitForConnection, ServiceMode, WaitForCutPaper, CutPaper, Eject}},
    {CutPaper, {WaitForConnection, ServiceMode, FlipPaper, Eject}},
    {FlipPaper, {WaitForConnection, ServiceMode, FlipPaper, FeedPaper, Eject}},
    {FeedPaper, {WaitForConnection, ServiceMode, FindPaperEdges, Eject}},
    {FindPaperEdges, {WaitForConnection, ServiceMode, FindMarks, Eject}},
    {FindMarks, {WaitForConnection, ServiceMode, Cutting, Calibration, Eject}},
    {Calibration, {WaitForConnection, ServiceMode, Eject}},
    {Cutting, {WaitForConnection, ServiceMode, Idle, Eject}},
    // The start-up's eject reads the unit's log again.
    {Eject, {WaitForConnection, ServiceMode, Idle, ReadEvents}},
};

} // namespace VelaCutterStates
