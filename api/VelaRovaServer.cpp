/*
 * Turns the paths of the API description into handler slots and runs the slot for each request.
 * isRovaPath() tells whether a path is served here, admit() refuses from the head or names a file
 * for an upload's body, and dispatch() finds the slot by name and has its answer measured. The
 * patterns are built from the description at first use, and the outcome per raw path is remembered
 * in tables that admit() and dispatch() share through route(). A handler name is therefore the
 * link between a path, its admission checks and its slot.
 */
#include "VelaRovaServer.h"

#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaConfigurationHandler.h"
#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"
#include "VelaIdentity.h"
#include "VelaOrderPictures.h"
#include "VelaRequestSession.h"
#include "VelaSettings.h"

#include <QFile>
#include <QJsonObject>
#include <QMetaMethod>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

namespace {

const char* const revisionTag = "$Revision: 5995 $";
// The dot is a dot: "/rova/2x3/api" names no version.
const char* const versionPattern = "(2\\.[0-9]+)";
// Appended to a handler name for indexOfMethod(), which wants Qt's normalized form: no spaces, no
// const, no reference. A slot with other parameters is not found, and its path answers NotFound.
const char* const handlerSignature = "(VelaApiRequest,QVariantMap)";
// Paths come from clients: only so many are remembered.
constexpr int maximumRememberedPaths = 256;

// Versions compare as major * 1000 + minor; a text without "." counts as both parts.
int versionNumber(const QString& version)
{
    // "2.10" gives 2010 and so ranks above "2.9" with 2009, which a comparison as text would
    // reverse; "2" alone gives 2002. A part that is no number counts as 0. The order holds as long
    // as minor versions stay below 1000.
    const int dot = version.indexOf('.');
    const QString major = dot < 0 ? version : version.left(dot);
    const QString minor = dot < 0 ? version : version.mid(dot + 1);
    return major.toInt() * 1000 + minor.toInt();
}

template <typename Value>
void remember(QHash<QString, Value>& known, const QString& path, const Value& value)
{
    // A full table is emptied as a whole instead of dropping single entries. That loses nothing
    // but time, because the values can be computed again from the path. References into the table
    // do not survive it, so callers work on copies.
    if (known.size() >= maximumRememberedPaths)
        known.clear();
    known.insert(path, value);
}

} // namespace

VelaRovaServer::VelaRovaServer(QObject* parent)
    : VelaApiDispatcher(parent)
{
    setObjectName("ROVASRV");
    // The signals of the session list and the status handler are passed on as the server's own, so
    // listeners need not know the members behind it.
    connect(&m_sessions, &VelaSessionList::sessionEnqueued, this, &VelaRovaServer::sessionEnqueued);
    connect(&m_statusHandler, &VelaStatusHandler::enableService, this, &VelaRovaServer::enableService);
    connect(&m_statusHandler, &VelaStatusHandler::restartRequested, this, &VelaRovaServer::restartRequested);
    connect(&m_statusHandler, &VelaStatusHandler::faultsChanged, this, &VelaRovaServer::faultsChanged);
    connect(&m_statusHandler, &VelaStatusHandler::executeCommand, this, &VelaRovaServer::executeCommand);
    // A failed load is logged and does not stop construction. Without a description no route is
    // built, and isRovaPath() accepts just the metrics and picture paths.
    loadDescription(":/html/rovaapi.json");
}

VelaRovaServer::~VelaRovaServer()
{
    // Members are destroyed in reverse order of declaration, so without this the pool would
    // outlive the handlers its jobs work for.
    m_pool.stop();
}

// Has to run before the first call that builds the caches; a description loaded later does not
// change the routes. If the file cannot be opened the earlier description stays, but one that
// cannot be parsed leaves it null.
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
    static const QString version = [] {
        // Cuts 11 characters, "$Revision: ", from the front and the closing " $" from the end,
        // which leaves 5995 as the last part of the version. The tag must keep this layout; any
        // other text there would turn into 0.
        const QString revision = QString::fromLatin1(revisionTag).mid(11);
        return QString("%1.%2").arg(VelaIdentity::version()).arg(revision.left(revision.size() - 2).toInt());
    }();
    return version;
}

QString VelaRovaServer::basePathPattern()
{
    buildCaches();
    return m_basePathPattern;
}

// The keys are patterns relative to the base path, with ".*" in place of parameters, not the paths
// as the description spells them. methodsResponse() hands out these keys.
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
    // With version "2.7", a base path "/rova/2.7/api" becomes "/rova/(2\.[0-9]+)/api", whose group
    // captures the version a client asks for. Without a version the pattern stays empty and has no
    // group, which isRovaPath() checks for.
    if (!m_apiVersion.isEmpty())
        m_basePathPattern = description.value("basePath").toString().replace(m_apiVersion, versionPattern);

    // Greedy: it reaches from the first "{" to the last "}", so in a path with two parameters the
    // text between them goes as well. "/a/{b}/c/{d}" becomes "/a/.*".
    static const QRegularExpression parameter("\\{.*\\}");
    const QStringList paths = description.value("paths").toObject().keys();
    for (const QString& path : paths) {
        // "/account/session" becomes "account/sessionResponse" and then "accountSessionResponse".
        // The suffix is added before the slashes go, so "/orders/{id}" passes through
        // "orders/Response" and ends as "ordersResponse", the same slot as "/orders".
        QString handler = path.mid(1) + "Response";
        handler.remove(parameter);
        for (int slash = handler.indexOf('/'); slash >= 0; slash = handler.indexOf('/')) {
            handler.remove(slash, 1);
            if (slash < handler.size())
                handler[slash] = handler.at(slash).toUpper();
        }
        m_routeTable.insert(QString(path).replace(parameter, ".*"), handler);
    }
    // This one tests the prefix and lets anything follow, while the route expressions below must
    // match the whole path. A path with a good prefix but no route therefore passes isRovaPath()
    // and gets its NotFound from answerFor().
    m_basePathExpression.setPattern(QRegularExpression::anchoredPattern(m_basePathPattern + ".*$"));
    for (auto route = m_routeTable.cbegin(); route != m_routeTable.cend(); ++route) {
        const QRegularExpression expression(QRegularExpression::anchoredPattern(m_basePathPattern + route.key()));
        m_routeExpressions.append({expression, route.value()});
    }
}

// A path that asks for a newer version is refused with a warning each time; it is not remembered.
bool VelaRovaServer::isRovaPath(const QString& path)
{
    const auto known = m_rovaPaths.constFind(path);
    if (known != m_rovaPaths.constEnd())
        return *known;
    // Both lie outside the base path, so they are asked for before its expression is tried.
    if (VelaMetricsHandler::isMetricsPath(path) || VelaOrderPictures::isPicturePath(path)) {
        remember(m_rovaPaths, path, true);
        return true;
    }
    buildCaches();
    const QRegularExpressionMatch match = m_basePathExpression.match(path);
    // The count of groups matters when no description was loaded: the expression then matches any
    // path but captures no version.
    if (!match.hasMatch() || m_basePathExpression.captureCount() < 1) {
        remember(m_rovaPaths, path, false);
        return false;
    }
    const QString requested = match.captured(1);
    if (versionNumber(requested) > versionNumber(apiVersion())) {
        qCWarning(velaApi, "VelaRovaServer::isRovaPath('%s') ProtocolVersion %s < RequestedVersion %s",
                  qUtf8Printable(pathForLog(path)), qUtf8Printable(apiVersion()), qUtf8Printable(requested));
        return false;
    }
    remember(m_rovaPaths, path, true);
    return true;
}

QString VelaRovaServer::routedHandler(const QString& path)
{
    buildCaches();
    // The first match wins, in the sorted order of the route table. "." sorts before letters and
    // digits, so "/orders/.*" is tried before a fixed path such as "/orders/open", and ".*" also
    // runs across further slashes.
    for (const auto& route : qAsConst(m_routeExpressions)) {
        if (route.first.match(path).hasMatch())
            return route.second;
    }
    return QString();
}

// Returns a copy, since remembering another path may empty the table. The key is the raw path with
// its query, so the same resource with another query takes an entry of its own.
VelaRovaServer::Route VelaRovaServer::route(const QString& rawPath)
{
    const auto known = m_routes.constFind(rawPath);
    if (known != m_routes.constEnd())
        return *known;
    const QUrl url(rawPath, QUrl::TolerantMode);
    Route route;
    if (VelaMetricsHandler::isMetricsPath(rawPath))
        route.handler = QStringLiteral("metricsResponse");
    else if (VelaOrderPictures::isPicturePath(rawPath))
        route.handler = QStringLiteral("orderPictureResponse");
    else
        route.handler = routedHandler(url.path(QUrl::FullyDecoded));
    // Of a key given twice the last value stays: "?a=1&a=2" yields "2".
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        route.query.insert(item.first, item.second);
    remember(m_routes, rawPath, route);
    return route;
}

// Records refused requests in the HTTP metrics. An admitted one is left to dispatch(), which
// measures its answer.
VelaApiAdmission VelaRovaServer::admit(const QHttpRequestHeader& header, const QHostAddress& peer)
{
    QElapsedTimer started;
    started.start();
    VelaApiAdmission admission = admitted(header, peer);
    if (!admission.refusal.isEmpty())
        m_httpMetrics.record(VelaHttpMetrics::routeClass(route(header.path()).handler), admission.refusal, started);
    return admission;
}

// The first refusal ends the checks; an empty one lets the request through. For "/metrics" the
// metrics handler alone decides, and the operator checks come before the login throttle.
VelaApiAdmission VelaRovaServer::admitted(const QHttpRequestHeader& header, const QHostAddress& peer)
{
    VelaApiAdmission admission;
    const Route route = this->route(header.path());
    const QString& handler = route.handler;
    const QString method = header.method();
    if (handler == QLatin1String("metricsResponse")) {
        admission.refusal = m_metricsHandler.admit(header, peer);
        return admission;
    }
    if (VelaOperatorGuard::isOperatorRequest(handler, method)) {
        admission.refusal = m_operatorGuard.check(header, handler);
        if (!admission.refusal.isEmpty())
            return admission;
    }
    if (VelaOperatorGuard::isOperatorRead(handler, method, route.query)) {
        admission.refusal = m_operatorGuard.checkRead(header, handler);
        if (!admission.refusal.isEmpty())
            return admission;
    }
    // A POST to the queue is throttled like the opening of a session, as the queue handler is
    // given the same login. A wait of 0 seconds means the peer may try now.
    const bool login = method == "POST" && (handler == "accountSessionResponse" || handler == "queueResponse");
    const int retryAfter = login ? m_throttle.retryAfter(peer) : 0;
    if (retryAfter > 0) {
        admission.refusal =
            VelaApiResponse::error(VelaApiError::TooManyLogins, QString::number(retryAfter), retryAfter);
        return admission;
    }
    if (handler == "photosResponse" && (method == "POST" || method == "PUT")) {
        // Checked before the body is read: nobody without a session makes the service take in megabytes.
        const VelaRequestSession session(m_sessions, header.value("rovaId"));
        // Looking the session up has also renewed it, so its time runs afresh from the start of
        // the upload. The reference held here ends with this block, before the body is handled.
        if (session)
            admission.bodyFile = VelaPhotoHandler::uploadFile(*session);
        else
            admission.refusal = VelaRequestSession::refusal();
    }
    return admission;
}

// The handlers are found by name: a path the description lists reaches the slot named after it.
QFuture<QByteArray> VelaRovaServer::dispatch(const VelaApiRequest& request)
{
    QElapsedTimer started;
    started.start();
    const QFuture<QByteArray> answer = answerFor(request);
    // The future may still be pending when it is returned, so the metrics watch it, counting from
    // before the handler was called.
    m_httpMetrics.watch(VelaHttpMetrics::routeClass(route(request.header.path()).handler), answer, started, this);
    return answer;
}

QFuture<QByteArray> VelaRovaServer::answerFor(const VelaApiRequest& request)
{
    if (request.header.method() == "HEAD") {
        // Only the method is exchanged: "HEAD /x" loses its first four characters and gets "GET"
        // in front. Handlers see a plain GET, and the second call cannot come back here.
        const QHttpRequestHeader get("GET" + request.header.toString().mid(4));
        return answerFor(VelaApiRequest{get, request.body, request.peer, request.bodyFile, request.bodyStored});
    }
    const QHttpRequestHeader& header = request.header;
    const Route route = this->route(header.path());
    const QString& handler = route.handler;
    const QVariantMap& query = route.query;

    // A name without a slot is remembered as -1, so it is not searched for again. The names come
    // from the description and from route(), not from clients, so this table needs no limit.
    auto method = m_handlerMethods.constFind(handler);
    if (method == m_handlerMethods.constEnd()) {
        const int found = handler.isEmpty()
            ? -1
            : metaObject()->indexOfMethod(QByteArray(handler.toLatin1() + handlerSignature).constData());
        method = m_handlerMethods.insert(handler, found);
    }
    const int index = *method;
    if (index < 0)
        return answerNow(VelaApiResponse::error(VelaApiError::NotFound, header.path()));
    QFuture<QByteArray> response;
    // The call has to be direct: a queued one could not hand back the future.
    metaObject()->method(index).invoke(this, Qt::DirectConnection, Q_RETURN_ARG(QFuture<QByteArray>, response),
                                       Q_ARG(VelaApiRequest, request), Q_ARG(QVariantMap, query));
    return response;
}

QByteArray VelaRovaServer::refusal(const QHttpRequestHeader& header, int httpStatus, int retryAfterSeconds)
{
    // An empty result means that the API has no answer of its own for this status. Apart from a
    // misdirected request, which names the host asked for, every kind is given the body limit as
    // its detail.
    const VelaApiError::Kind kind = VelaApiError::forServerRefusal(httpStatus);
    if (kind == VelaApiError::NotFound)
        return QByteArray();
    if (kind == VelaApiError::MisdirectedRequest)
        return VelaApiResponse::error(kind, header.value("Host"));
    return VelaApiResponse::error(kind, QString::number(VelaHttpLimits::maxBodyBytes), retryAfterSeconds);
}

QVariantMap VelaRovaServer::currentStatus() const
{
    return m_statusHandler.status();
}

QByteArray VelaRovaServer::queueListing()
{
    return m_queueHandler.list(VelaSettings::instance()->queueDirectory());
}

void VelaRovaServer::setJobControl(VelaJobControl* control)
{
    m_queueHandler.setJobControl(control);
}

void VelaRovaServer::setOperatorLoginRequired(bool required)
{
    m_operatorGuard.setLoginRequired(required);
    m_metricsHandler.setRemoteReaders(required);
}

VelaClock& VelaRovaServer::clock()
{
    return m_clock;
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

// A new resource needs its path in the description and a slot with this signature, named as
// buildCaches() derives it; a misnamed slot still compiles but answers NotFound. Slots using
// answerNow() make their answer within the call, the others pass on their handler's future.
QFuture<QByteArray> VelaRovaServer::statusResponse(const VelaApiRequest& request, const QVariantMap& query)
{
    return answerNow(m_statusHandler.respond(request.header, request.body, query, apiVersion(), serviceVersion()));
}

QFuture<QByteArray> VelaRovaServer::templatesResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return answerNow(VelaConfigurationHandler::templates(request.header));
}

QFuture<QByteArray> VelaRovaServer::queueResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return m_queueHandler.respond(request);
}

QFuture<QByteArray> VelaRovaServer::configResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return answerNow(VelaConfigurationHandler::config(request.header, request.body));
}

QFuture<QByteArray> VelaRovaServer::methodsResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return answerNow(VelaConfigurationHandler::methods(request.header, routeTable().keys()));
}

QFuture<QByteArray> VelaRovaServer::firmwareResponse(const VelaApiRequest& request, const QVariantMap& query)
{
    return answerNow(VelaConfigurationHandler::firmware(request.header, request.body, query, apiVersion()));
}

QFuture<QByteArray> VelaRovaServer::orderPictureResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return answerNow(VelaOrderPictures::respond(request.header, VelaSettings::instance()->queueDirectory()));
}

QFuture<QByteArray> VelaRovaServer::photosResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return m_photoHandler.photos(request);
}

QFuture<QByteArray> VelaRovaServer::accountSessionResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return m_sessionHandler.respond(request);
}

QFuture<QByteArray> VelaRovaServer::ordersResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return m_orderHandler.orders(request);
}

QFuture<QByteArray> VelaRovaServer::metricsResponse(const VelaApiRequest& request, const QVariantMap&)
{
    return answerNow(m_metricsHandler.respond(request.header));
}

void VelaRovaServer::statusChanged(const QVariantMap& status)
{
    // Merged first, because the fault metrics below are taken from the merged status, while
    // update() gets just what was reported now.
    m_statusHandler.merge(status);
    m_statusMetrics.update(status);
    m_statusMetrics.updateFaults(m_statusHandler.status().value(QStringLiteral("faults")).toList());
}
