#include "VelaCutpathLog.h"

Q_LOGGING_CATEGORY(velaCutpath, "vela.cutpath")
