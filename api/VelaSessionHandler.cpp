/*
 * Turns requests about an API session into finished HTTP answers, choosing the work by the
 * request's method. Lookup and logout are worked out at once and wrapped by answerNow(), while a
 * login passes on the future it gets from VelaLogin. Lookup and logout find the session by the
 * rovaId header; a login takes its fields from the JSON body and two headers.
 */
#include "VelaSessionHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiResponse.h"
#include "VelaJsonBody.h"
#include "VelaLogin.h"
#include "VelaRequestSession.h"
#include "VelaSessionList.h"

#include <QJsonObject>

VelaSessionHandler::VelaSessionHandler(VelaSessionList& sessions, VelaLogin& login)
    : m_sessions(sessions)
    , m_login(login)
{
}

QFuture<QByteArray> VelaSessionHandler::respond(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const QString method = header.method();
    if (method == "POST")
        return logIn(request);
    if (method == "GET")
        return VelaApiDispatcher::answerNow(lookUp(header));
    if (method == "DELETE")
        return VelaApiDispatcher::answerNow(logOut(header));
    return VelaApiDispatcher::answerNow(VelaApiResponse::wrongMethod(header));
}

QByteArray VelaSessionHandler::lookUp(const QHttpRequestHeader& header)
{
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    QJsonObject answer{{"sessionId", session->id()}};
    // A missing or non-numeric orderNumber converts to 0 and is left out. The stored value is what
    // gets answered, so the text "17" passes the test and stays text.
    if (session->value("orderNumber").toInt() >= 1)
        answer.insert("orderNumber", QJsonValue::fromVariant(session->value("orderNumber")));
    if (!session->value("abholCode").toString().isEmpty())
        answer.insert("abholCode", QJsonValue::fromVariant(session->value("abholCode")));
    session->touch();
    return VelaApiResponse::json(QJsonDocument(answer));
}

QFuture<QByteArray> VelaSessionHandler::logIn(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const VelaJsonBody json(request.body);
    if (!json)
        return VelaApiDispatcher::answerNow(json.refusal());
    QVariantMap login = json.object();
    // Headers win over the body, since insert() replaces an existing key: with "A" as target in
    // the body and "B" in the header, the login gets "B".
    if (header.hasKey("X-KAV-Bird"))
        login.insert("target", header.value("X-KAV-Bird"));
    if (header.hasKey("X-KAVClient-Mac"))
        login.insert("mac", header.value("X-KAVClient-Mac"));
    const QString apiKey = login.value("apiAccessKey").toString();
    // Holds its own copy of the key, because VelaSessionList::open() strips apiAccessKey from the
    // values a session keeps.
    const auto opened = [apiKey](VelaRovaSession* session) {
        const QJsonObject client{{"apiKey", apiKey}, {"description", session->value("client").toString()}};
        const QJsonObject created{{"rovaId", session->id()}, {"validUntil", session->validUntil().toMSecsSinceEpoch()}};
        return VelaApiResponse::json(QJsonDocument(QJsonObject{{"client", client}, {"session", created}}));
    };
    return m_login.open(login, QStringList(), request.peer, opened, VelaApiResponse::error(VelaApiError::InvalidLogin));
}

QByteArray VelaSessionHandler::logOut(const QHttpRequestHeader& header)
{
    // The result is not looked at, so an id without a session gets the same answer and a logout
    // can be repeated.
    m_sessions.remove(header.value("rovaId"));
    return VelaApiResponse::noContent();
}
