#include "VelaServiceLog.h"

// Vela Service process and its control socket
Q_LOGGING_CATEGORY(velaService, "vela.service")
