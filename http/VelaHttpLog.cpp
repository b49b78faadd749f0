/*
 * Defines the web server's log category and cuts queries out of the paths it logs.
 */
#include "VelaHttpLog.h"

#include <QString>

// Vela Service web server
Q_LOGGING_CATEGORY(velaHttp, "vela.http")

QString pathForLog(const QString& rawPath)
{
    const int query = rawPath.indexOf(QLatin1Char('?'));
    if (query < 0)
        return rawPath;
    // "/a?id=7" becomes "/a?(4 bytes)".
    return rawPath.left(query) + QStringLiteral("?(%1 bytes)").arg(rawPath.size() - query - 1);
}
