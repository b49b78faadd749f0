#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QHttpRequestHeader;
class QIODevice;

// "/config", "/templates", "/firmware" and "/methods": the configuration, the built-in cut
// outlines, the firmware placeholder and the API's routes.
class VelaConfigurationHandler
{
public:
    static QByteArray config(const QHttpRequestHeader& header, QIODevice* body);
    static QByteArray templates(const QHttpRequestHeader& header);
    // A placeholder: firmware uploads are only logged, nothing is installed.
    static QByteArray firmware(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query,
                               const QString& protocol);
    static QByteArray methods(const QHttpRequestHeader& header, const QStringList& routes);
};
