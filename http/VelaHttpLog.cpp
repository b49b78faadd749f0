#include "VelaHttpLog.h"

// Vela Service web server
Q_LOGGING_CATEGORY(velaHttp, "vela.http")
