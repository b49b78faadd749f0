#include "VelaHttpLog.h"

Q_LOGGING_CATEGORY(velaHttp, "vela.http")
