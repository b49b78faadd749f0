#include "VelaApiLog.h"

// Vela Service REST API
Q_LOGGING_CATEGORY(velaApi, "vela.api")
