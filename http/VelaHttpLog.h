#pragma once

#include <QLoggingCategory>

// The web server logs under "vela.http"; QT_LOGGING_RULES="vela.http.debug=false" silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaHttp)
