#pragma once

#include "KVEvent.h"

// The events that move the Orla cutter's state machine; each carries only the number of its
// target state. "PullManuallyPlacedPaper" (1006) and "DriftTest" (1022) have no event of their
// own: nothing in the machine leads into them yet (see OrlaCutter::pullManuallyPlacedPaper).
class OrlaGotConnectionEvent : public KVEvent<1002> {};
class OrlaLostConnectionEvent : public KVEvent<1003> {};
class OrlaIdleEvent : public KVEvent<1004> {};
class OrlaPrintingStartedEvent : public KVEvent<1005> {};
class OrlaWaitForPushPaperEvent : public KVEvent<1007> {};
class OrlaPushPaperEvent : public KVEvent<1008> {};
class OrlaHandoverFeedEvent : public KVEvent<1009> {};
class OrlaHandoverCutEvent : public KVEvent<1010> {};
class OrlaWaitForPaperCutEvent : public KVEvent<1011> {};
class OrlaEjectEvent : public KVEvent<1012> {};
class OrlaStraightenPaperEvent : public KVEvent<1013> {};
class OrlaFindMarkOriginYEvent : public KVEvent<1014> {};
class OrlaFindMarkOriginX1Event : public KVEvent<1015> {};
class OrlaFindMarkOriginX2Event : public KVEvent<1016> {};
class OrlaFindMarkTop1Event : public KVEvent<1017> {};
class OrlaFindMarkTop2Event : public KVEvent<1018> {};
class OrlaFindMarkTop3Event : public KVEvent<1019> {};
class OrlaPrepareCutPathEvent : public KVEvent<1020> {};
class OrlaCuttingEvent : public KVEvent<1021> {};
class OrlaDriftTestFindMarkYEvent : public KVEvent<1023> {};
class OrlaDriftTestFindMarkXEvent : public KVEvent<1024> {};
class OrlaScaleCalibrationEvent : public KVEvent<1025> {};
class OrlaKnifeCalibrationEvent : public KVEvent<1026> {};
class OrlaKnifeCalibrationSeekEvent : public KVEvent<1027> {};
