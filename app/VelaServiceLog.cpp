#include "VelaServiceLog.h"

Q_LOGGING_CATEGORY(velaService, "vela.service")
