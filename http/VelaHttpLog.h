#pragma once

#include <QLoggingCategory>

// The web server logs under "vela.http"; QT_LOGGING_RULES="vela.http.debug=false" silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaHttp)

class QString;

// A request path as the log may show it: without its query, which can carry a session id
// ("?rovaId=..."), and with the query's size instead.
QString pathForLog(const QString& rawPath);
