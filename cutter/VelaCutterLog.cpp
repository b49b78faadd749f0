#include "VelaCutterLog.h"

// Vela Service cutter drivers
Q_LOGGING_CATEGORY(velaCutter, "vela.cutter")
// Vela Service cutter drivers polling the printer
Q_LOGGING_CATEGORY(velaCutterPoll, "vela.cutter.poll", QtInfoMsg)
