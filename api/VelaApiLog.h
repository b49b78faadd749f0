#pragma once

#include <QLoggingCategory>

// The REST API logs under "vela.api"; QT_LOGGING_RULES="vela.api.debug=false" silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaApi)
