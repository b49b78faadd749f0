#include "VelaRovaServer.h"

#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaConfigurationHandler.h"
#include "VelaIdentity.h"

#include <QFile>
#include <QJsonObject>
#include <QMetaMethod>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

namespace {

const char* const revisionTag = "$Revision: 5995 $";
const char* const versionPattern = "(2.[0-9]+)";
const char* const handlerSignature = "(QHttpRequestHeader,QIODevice*,QVariantMap)";

// Versions compare as major * 1000 + minor; a text without "." counts as both parts.
int versionNumber(const QString& version)
{
    const int dot = version.indexOf('.');
    const QString major = dot < 0 ? version : version.left(dot);
    const QString minor = dot < 0 ? version : version.mid(dot + 1);
    return major.toInt() * 1000 + minor.toInt();
}

} // namespace

VelaRovaServer::VelaRovaServer(QObject* parent)
    : VelaApiDispatcher(parent)
{
    setObjectName("ROVASRV");
    connect(&m_sessions, &VelaSessionList::sessionEnqueued, this, &VelaRovaServer::sessionEnqueued);
    connect(&m_statusHandler, &VelaStatusHandler::enableService, this, &VelaRovaServer::enableService);
    connect(&m_statusHandler, &VelaStatusHandler::executeCommand, this, &VelaRovaServer::executeCommand);
    loadDescription(":/html/rovaapi.json");
}

bool VelaRovaServer::loadDescription(const QString& resourceName)
{
    QFile file(resourceName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(velaApi, "Could not open rova config from '%s'", qUtf8Printable(resourceName));
        return false;
    }
    QJsonParseError error;
    m_apiDescription = QJsonDocument::fromJson(file.readAll(), &error);
    if (m_apiDescription.isNull()) {
        qCWarning(velaApi, "Could not read rova config from '%s': %s", qUtf8Printable(resourceName),
                  qUtf8Printable(error.errorString()));
        return false;
    }
    return true;
}

QString VelaRovaServer::apiVersion()
{
    buildCaches();
    return m_apiVersion;
}

QString VelaRovaServer::serviceVersion()
{
    const QString revision = QString::fromLatin1(revisionTag).mid(11);
    return QString("%1.%2").arg(VelaIdentity::version()).arg(revision.left(revision.size() - 2).toInt());
}

QString VelaRovaServer::basePathPattern()
{
    buildCaches();
    return m_basePathPattern;
}

QMap<QString, QString> VelaRovaServer::routeTable()
{
    buildCaches();
    return m_routeTable;
}

void VelaRovaServer::buildCaches()
{
    if (m_cachesBuilt)
        return;
    m_cachesBuilt = true;
    const QJsonObject description = m_apiDescription.object();
    m_apiVersion = description.value("info").toObject().value("version").toString();
    if (!m_apiVersion.isEmpty())
        m_basePathPattern = description.value("basePath").toString().replace(m_apiVersion, versionPattern);

    static const QRegularExpression parameter("\\{.*\\}");
    const QStringList paths = description.value("paths").toObject().keys();
    for (const QString& path : paths) {
        QString handler = path.mid(1) + "Response";
        handler.remove(parameter);
        for (int slash = handler.indexOf('/'); slash >= 0; slash = handler.indexOf('/')) {
            handler.remove(slash, 1);
            if (slash < handler.size())
                handler[slash] = handler.at(slash).toUpper();
        }
        m_routeTable.insert(QString(path).replace(parameter, ".*"), handler);
    }
    m_basePathExpression.setPattern(QRegularExpression::anchoredPattern(m_basePathPattern + ".*$"));
    for (auto route = m_routeTable.cbegin(); route != m_routeTable.cend(); ++route) {
        const QRegularExpression expression(QRegularExpression::anchoredPattern(m_basePathPattern + route.key()));
        m_routeExpressions.append({expression, route.value()});
    }
}

bool VelaRovaServer::isRovaPath(const QString& path)
{
    buildCaches();
    const QRegularExpressionMatch match = m_basePathExpression.match(path);
    if (!match.hasMatch() || m_basePathExpression.captureCount() < 1)
        return false;
    const QString requested = match.captured(1);
    if (versionNumber(requested) > versionNumber(apiVersion())) {
        qCWarning(velaApi, "VelaRovaServer::isRovaPath('%s') ProtocolVersion %s < RequestedVersion %s",
                  qUtf8Printable(path), qUtf8Printable(apiVersion()), qUtf8Printable(requested));
        return false;
    }
    return true;
}

QString VelaRovaServer::routedHandler(const QString& path)
{
    buildCaches();
    for (const auto& route : qAsConst(m_routeExpressions)) {
        if (route.first.match(path).hasMatch())
            return route.second;
    }
    return QString();
}

// The handlers are found by name: a path the description lists reaches the slot named after it.
QByteArray VelaRovaServer::dispatch(const QHttpRequestHeader& header, QIODevice* body)
{
    const QUrl url(header.path(), QUrl::TolerantMode);
    const QString handler = routedHandler(url.path(QUrl::FullyDecoded));

    QVariantMap query;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.insert(item.first, item.second);

    const int index = handler.isEmpty()
        ? -1
        : metaObject()->indexOfMethod(QByteArray(handler.toLatin1() + handlerSignature).constData());
    if (index < 0)
        return VelaApiResponse::error(VelaApiError::NotFound, header.path());
    QByteArray response;
    metaObject()->method(index).invoke(this, Qt::DirectConnection, Q_RETURN_ARG(QByteArray, response),
                                       Q_ARG(QHttpRequestHeader, header), Q_ARG(QIODevice*, body),
                                       Q_ARG(QVariantMap, query));
    return response;
}

VelaRovaSession* VelaRovaServer::createSession(const QVariantMap& request, const QStringList& files, bool checkLogin)
{
    return m_sessions.create(request, files, checkLogin);
}

VelaRovaSession* VelaRovaServer::findSession(const QString& id)
{
    return m_sessions.find(id);
}

bool VelaRovaServer::enqueueSession(VelaRovaSession* session)
{
    return m_sessions.enqueue(session);
}

QByteArray VelaRovaServer::statusResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query)
{
    return m_statusHandler.respond(header, body, query, apiVersion(), serviceVersion());
}

QByteArray VelaRovaServer::templatesResponse(const QHttpRequestHeader& header, QIODevice*, const QVariantMap&)
{
    return VelaConfigurationHandler::templates(header);
}

QByteArray VelaRovaServer::queueResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    return m_queueHandler.respond(header, body);
}

QByteArray VelaRovaServer::configResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    return VelaConfigurationHandler::config(header, body);
}

QByteArray VelaRovaServer::methodsResponse(const QHttpRequestHeader& header, QIODevice*, const QVariantMap&)
{
    return VelaConfigurationHandler::methods(header, routeTable().keys());
}

QByteArray VelaRovaServer::firmwareResponse(const QHttpRequestHeader& header, QIODevice* body,
                                            const QVariantMap& query)
{
    return VelaConfigurationHandler::firmware(header, body, query, apiVersion());
}

QByteArray VelaRovaServer::photosResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    return m_photoHandler.photos(header, body);
}

QByteArray VelaRovaServer::accountSessionResponse(const QHttpRequestHeader& header, QIODevice* body,
                                                  const QVariantMap&)
{
    return m_sessionHandler.respond(header, body);
}

QByteArray VelaRovaServer::ordersResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    return m_photoHandler.orders(header, body);
}

void VelaRovaServer::statusChanged(QVariantMap status)
{
    m_statusHandler.merge(status);
}
