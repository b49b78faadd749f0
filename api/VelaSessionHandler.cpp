#include "VelaSessionHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiResponse.h"
#include "VelaJsonBody.h"
#include "VelaRequestSession.h"
#include "VelaSessionList.h"

#include <QJsonObject>

VelaSessionHandler::VelaSessionHandler(VelaSessionList& sessions)
    : m_sessions(sessions)
{
}

QByteArray VelaSessionHandler::respond(const QHttpRequestHeader& header, QIODevice* body)
{
    const QString method = header.method();
    if (method == "GET")
        return lookUp(header);
    if (method == "POST")
        return logIn(header, body);
    if (method == "DELETE")
        return logOut(header);
    return VelaApiResponse::wrongMethod(header);
}

QByteArray VelaSessionHandler::lookUp(const QHttpRequestHeader& header)
{
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    QJsonObject answer {{"sessionId", session->id()}};
    if (session->value("orderNumber").toInt() >= 1)
        answer.insert("orderNumber", QJsonValue::fromVariant(session->value("orderNumber")));
    if (!session->value("abholCode").toString().isEmpty())
        answer.insert("abholCode", QJsonValue::fromVariant(session->value("abholCode")));
    session->touch();
    return VelaApiResponse::json(QJsonDocument(answer));
}

QByteArray VelaSessionHandler::logIn(const QHttpRequestHeader& header, QIODevice* body)
{
    const VelaJsonBody json(body);
    if (!json)
        return json.refusal();
    QVariantMap request = json.object();
    if (header.hasKey("X-KAV-Bird"))
        request.insert("target", header.value("X-KAV-Bird"));
    if (header.hasKey("X-KAVClient-Mac"))
        request.insert("mac", header.value("X-KAVClient-Mac"));
    VelaRovaSession* session = m_sessions.create(request, QStringList(), true);
    if (!session)
        return VelaApiResponse::error(VelaApiError::InvalidLogin);
    const QJsonObject client {{"apiKey", request.value("apiAccessKey").toString()},
                              {"description", session->value("client").toString()}};
    const QJsonObject created {{"rovaId", session->id()}, {"validUntil", session->validUntil().toMSecsSinceEpoch()}};
    return VelaApiResponse::json(QJsonDocument(QJsonObject {{"client", client}, {"session", created}}));
}

QByteArray VelaSessionHandler::logOut(const QHttpRequestHeader& header)
{
    m_sessions.remove(header.value("rovaId"));
    return VelaApiResponse::noContent();
}
