#include "VelaCutpathLog.h"

// Vela Service cut paths and sheet pictures
Q_LOGGING_CATEGORY(velaCutpath, "vela.cutpath")
