/*
 * Refuses requests to the operator endpoints before they are carried out. The two static
 * predicates sort a request by handler name and method into operator request or operator read, and
 * check and checkRead are their counterparts: each returns a complete refusal, or an empty array
 * when the request may go on. Tests on the origin run first, and the session is looked up in the
 * shared session list only when login is required.
 */
#include "VelaOperatorGuard.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaHttpLog.h"
#include "VelaRequestSession.h"
#include "VelaStatusElements.h"

#include <QUrl>
#include <QtDebug>

namespace {

const QString queueHandler = QStringLiteral("queueResponse");
const QString pictureHandler = QStringLiteral("orderPictureResponse");

} // namespace

VelaOperatorGuard::VelaOperatorGuard(VelaSessionList& sessions)
    : m_sessions(sessions)
{
}

void VelaOperatorGuard::setLoginRequired(bool required)
{
    m_loginRequired = required;
}

bool VelaOperatorGuard::isOperatorRequest(const QString& handler, const QString& method)
{
    // A GET of the queue handler is no operator request, while a POST or DELETE of it is. The
    // comparison of method names is case-sensitive.
    static const QStringList handlers{"statusResponse", "configResponse", queueHandler, "firmwareResponse"};
    return (method == QLatin1String("POST") || method == QLatin1String("DELETE")) && handlers.contains(handler);
}

bool VelaOperatorGuard::isOperatorRead(const QString& handler, const QString& method, const QVariantMap& query)
{
    // HEAD counts as a read just as GET does. The status handler is left out of the list because
    // it depends on the query: only a request for all elements makes it an operator read.
    static const QStringList handlers{queueHandler, pictureHandler, "configResponse"};
    if (method != QLatin1String("GET") && method != QLatin1String("HEAD"))
        return false;
    return handlers.contains(handler)
        || (handler == QLatin1String("statusResponse")
            && VelaStatusElements::asksForAll(query.value("elements").toString()));
}

QByteArray VelaOperatorGuard::check(const QHttpRequestHeader& header, const QString& handler)
{
    const QString origin = header.value("Origin");
    // Presence is tested apart from the value: a request without Origin passes, while an Origin
    // that is present but empty reaches sameOrigin and fails there for lack of a scheme.
    if (header.hasKey("Origin") && !sameOrigin(header)) {
        qCWarning(velaApi, "VelaRovaServer: %s %s from origin '%s' refused", qUtf8Printable(header.method()),
                  qUtf8Printable(pathForLog(header.path())), qUtf8Printable(origin));
        return VelaApiResponse::error(VelaApiError::ForeignOrigin, origin);
    }
    // Only a POST is held to the JSON content type, so a DELETE passes whatever it carries. A
    // browser's POST of text/plain to the queue handler is answered with NotJson.
    if (header.method() == QLatin1String("POST") && takesJson(handler) && fromBrowser(header)
        && header.contentType().compare(QLatin1String("application/json"), Qt::CaseInsensitive) != 0)
        return VelaApiResponse::error(VelaApiError::NotJson, header.contentType());
    if (m_loginRequired && !hasOperatorSession(header, handler))
        return withoutOperatorSession(header);
    return QByteArray();
}

QByteArray VelaOperatorGuard::checkRead(const QHttpRequestHeader& header, const QString& handler)
{
    if (handler == pictureHandler && header.hasKey("Origin") && !sameOrigin(header))
        return VelaApiResponse::error(VelaApiError::ForeignOrigin, header.value("Origin"));
    if (m_loginRequired && !hasOperatorSession(header, handler))
        return withoutOperatorSession(header);
    return QByteArray();
}

QByteArray VelaOperatorGuard::withoutOperatorSession(const QHttpRequestHeader& header)
{
    qCWarning(velaApi, "VelaRovaServer: %s %s without an operator session refused", qUtf8Printable(header.method()),
              qUtf8Printable(pathForLog(header.path())));
    return VelaRequestSession::refusal();
}

// The page's own origin is the scheme and the host (with port) the request was sent to.
bool VelaOperatorGuard::sameOrigin(const QHttpRequestHeader& header)
{
    const QUrl origin(header.value("Origin"));
    const QString host = header.value("Host");
    // An Origin of "null" has no scheme and an https one has another, so both count as foreign, as
    // does a request without Host.
    if (origin.scheme() != QLatin1String("http") || host.isEmpty())
        return false;
    // QUrl gives port -1 when the origin names none, and then the host stands alone. Host kiosk
    // with port 8080 becomes "kiosk:8080", which must equal the Host header apart from case.
    const QString authority = origin.port() < 0 ? origin.host() : origin.host() + ':' + QString::number(origin.port());
    return authority.compare(host, Qt::CaseInsensitive) == 0 && origin.path().isEmpty();
}

// A browser names the origin of a cross-site request, or at least where it comes from; a kiosk
// program or curl sends neither, and its JSON may come under any content type.
bool VelaOperatorGuard::fromBrowser(const QHttpRequestHeader& header)
{
    return header.hasKey("Origin") || header.hasKey("Sec-Fetch-Site");
}

bool VelaOperatorGuard::takesJson(const QString& handler)
{
    return handler != QLatin1String("firmwareResponse");
}

bool VelaOperatorGuard::hasOperatorSession(const QHttpRequestHeader& header, const QString& handler)
{
    // For the finished orders "rovaId" names the order, not a session.
    QString id = header.value("operatorId");
    // A filled operatorId decides alone: if its session is no operator's, rovaId is not tried.
    if (id.isEmpty() && handler != queueHandler)
        id = header.value("rovaId");
    return VelaRequestSession(m_sessions, id).isOperator();
}
