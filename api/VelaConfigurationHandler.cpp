/*
 * Answers the API's requests for configuration, templates, firmware and routes. Each function
 * checks the method first and refuses one it does not serve before it reads a body or touches the
 * settings. Reads are answered with JSON, accepted changes with an empty 204. The functions keep
 * no state of their own; the configuration lives in the shared VelaSettings instance.
 */
#include "VelaConfigurationHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaJsonBody.h"
#include "VelaSettings.h"
#include "VelaTemplateList.h"

#include <QDateTime>
#include <QIODevice>
#include <QtDebug>

QByteArray VelaConfigurationHandler::config(const QHttpRequestHeader& header, QIODevice* body)
{
    const QString method = header.method();
    if (method == "GET")
        return VelaApiResponse::json(VelaSettings::instance()->configuration());
    if (method != "POST")
        return VelaApiResponse::wrongMethod(header);
    // The object may be used only after this test; for a body that fails it, refusal() holds the
    // finished answer.
    const VelaJsonBody json(body);
    if (!json)
        return json.refusal();
    VelaSettings* settings = VelaSettings::instance();
    // Asked before anything is applied, so a request that mixes permitted settings with a
    // file-only one changes none of them.
    const QStringList fileOnly = settings->fileOnlyChanges(json.object());
    if (!fileOnly.isEmpty()) {
        qCWarning(velaApi, "VelaRovaServer::configResponse() refused: %s set in the settings file only",
                  qUtf8Printable(fileOnly.join(QLatin1String(", "))));
        return VelaApiResponse::error(VelaApiError::FileOnlySetting, fileOnly.join(QLatin1String(", ")));
    }
    QString problem;
    // The problem text becomes the detail of the BadSetting message, after "Invalid message body:
    // ".
    if (!settings->setConfiguration(json.object(), &problem))
        return VelaApiResponse::error(VelaApiError::BadSetting, problem);
    return VelaApiResponse::noContent();
}

QByteArray VelaConfigurationHandler::templates(const QHttpRequestHeader& header)
{
    if (header.method() != "GET")
        return VelaApiResponse::wrongMethod(header);
    return VelaApiResponse::json(VelaTemplateList::list());
}

QByteArray VelaConfigurationHandler::firmware(const QHttpRequestHeader& header, QIODevice* body,
                                              const QVariantMap& query, const QString& protocol)
{
    const QString method = header.method();
    // The date is in milliseconds since 1970 in UTC, so the machine's time zone does not affect
    // it.
    if (method == "GET")
        return VelaApiResponse::json(
            QVariantMap{{"date", QDateTime::currentMSecsSinceEpoch()}, {"protocol", protocol}});
    if (method != "POST")
        return VelaApiResponse::wrongMethod(header);
    // The head carries the operator's session and the body may be anything: only sizes go to the log.
    const QByteArray data = body->readAll();
    qCDebug(velaApi, "VelaRovaServer::firmwareResponse() %d query items, body of %d bytes", int(query.size()),
            int(data.size()));
    return VelaApiResponse::noContent();
}

QByteArray VelaConfigurationHandler::methods(const QHttpRequestHeader& header, const QStringList& routes)
{
    if (header.method() != "GET")
        return VelaApiResponse::wrongMethod(header);
    return VelaApiResponse::json(QVariant(routes));
}
