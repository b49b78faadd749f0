#pragma once

#include <QLoggingCategory>

// The service object and its control frame logs under "vela.service"; QT_LOGGING_RULES="vela.service.debug=false"
// silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaService)
