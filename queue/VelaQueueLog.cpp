#include "VelaQueueLog.h"

Q_LOGGING_CATEGORY(velaQueue, "vela.queue")
