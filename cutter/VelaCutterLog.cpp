#include "VelaCutterLog.h"

Q_LOGGING_CATEGORY(velaCutter, "vela.cutter")
Q_LOGGING_CATEGORY(velaCutterPoll, "vela.cutter.poll", QtInfoMsg)
