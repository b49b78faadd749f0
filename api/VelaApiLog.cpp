#include "VelaApiLog.h"

Q_LOGGING_CATEGORY(velaApi, "vela.api")
