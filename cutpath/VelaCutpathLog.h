#pragma once

#include <QLoggingCategory>

// Cut path geometry logs under "vela.cutpath"; QT_LOGGING_RULES="vela.cutpath.debug=false" silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaCutpath)
