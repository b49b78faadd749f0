#pragma once

#include "KVEvent.h"

// The events that move the Vela cutter's state machine; each carries only the number of its
// target state. They live in their own namespace because the Orla driver uses the same names
// with other numbers.
namespace VelaCutterEvents {

class LostServiceEvent : public KVEvent<1101> {};
class GotConnectionEvent : public KVEvent<1102> {};
class LostConnectionEvent : public KVEvent<1103> {};
class InitCutterEvent : public KVEvent<1104> {};
class IdleEvent : public KVEvent<1105> {};
class EjectEvent : public KVEvent<1106> {};
class PrintingEvent : public KVEvent<1107> {};
class WaitForPushPaperEvent : public KVEvent<1108> {};
class GetFirmwareVersionEvent : public KVEvent<1109> {};
class GetEEPROMEvent : public KVEvent<1110> {};
class SetDateTimeEvent : public KVEvent<1111> {};
class ReadEventsEvent : public KVEvent<1112> {};
class WaitForCutPaperEvent : public KVEvent<1114> {};
class CutPaperEvent : public KVEvent<1115> {};
class FlipPaperEvent : public KVEvent<1116> {};
class FeedPaperEvent : public KVEvent<1117> {};
class ServiceModeEvent : public KVEvent<1118> {};
class FindPaperEdgesEvent : public KVEvent<1119> {};
class FindMarksEvent : public KVEvent<1120> {};
class CuttingEvent : public KVEvent<1121> {};
class StartCalibrationEvent : public KVEvent<1122> {};
class CalibrationEvent : public KVEvent<1123> {};

} // namespace VelaCutterEvents
