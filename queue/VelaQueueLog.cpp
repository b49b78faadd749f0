#include "VelaQueueLog.h"

// Vela Service order queue
Q_LOGGING_CATEGORY(velaQueue, "vela.queue")
