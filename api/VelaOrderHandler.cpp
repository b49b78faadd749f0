#include "VelaOrderHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaJsonBody.h"
#include "VelaJsonWriter.h"
#include "VelaOrderCheck.h"
#include "VelaRequestSession.h"
#include "VelaSessionList.h"
#include "VelaWorkerPool.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtDebug>

const QString VelaOrderHandler::keyHeader = QStringLiteral("Idempotency-Key");

VelaOrderHandler::VelaOrderHandler(VelaSessionList& sessions, VelaWorkerPool& pool)
    : m_sessions(sessions)
    , m_pool(pool)
{
}

QFuture<QByteArray> VelaOrderHandler::orders(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    if (header.method() != "POST")
        return VelaApiDispatcher::answerNow(VelaApiResponse::wrongMethod(header));
    const QString key = header.hasKey(keyHeader) ? VelaOrderKeys::parse(header.value(keyHeader)) : QString();
    if (header.hasKey(keyHeader) && key.isEmpty())
        return VelaApiDispatcher::answerNow(VelaApiResponse::error(VelaApiError::BadOrderKey));
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session && key.isEmpty())
        return VelaApiDispatcher::answerNow(VelaRequestSession::refusal());

    const VelaJsonBody json(request.body);
    if (!json)
        return VelaApiDispatcher::answerNow(json.refusal());
    const QJsonDocument& document = json.document();
    if (!session)
        return VelaApiDispatcher::answerNow(repeatOfEndedSession(header.value("rovaId"), key, document));

    VelaOrderKeys::Ticket ticket;
    if (!key.isEmpty()) {
        ticket = VelaOrderKeys::ticket(session->value("login").toString(), session->clientKeyDigest(), key,
                                       VelaJsonWriter::write(document));
        const VelaOrderKeys::Seen seen = m_keys.claim(ticket);
        if (seen != VelaOrderKeys::Seen::New)
            return VelaApiDispatcher::answerNow(answerFor(seen, document));
    }

    const QVariantList order =
        document.isArray() ? document.array().toVariantList() : QVariantList{document.object().toVariantMap()};
    const QString id = session->id();
    const QString folder = session->sessionPath();
    return m_pool.answer([order, folder] { return VelaOrderCheck::problem(order, folder); },
                         [this, id, order, document, ticket](const QString& problem) {
                             return take(id, order, document, ticket, problem);
                         });
}

QByteArray VelaOrderHandler::take(const QString& id, const QVariantList& order, const QJsonDocument& document,
                                  const VelaOrderKeys::Ticket& ticket, const QString& problem)
{
    // Whatever the answer, the key is free again unless the order is queued.
    QString queued;
    const auto settle = qScopeGuard([this, &ticket, &queued] { m_keys.settle(ticket, queued); });
    VelaRequestSession ordered(m_sessions, id);
    if (!ordered)
        return VelaRequestSession::refusal();
    // The session stays: the client may upload what is missing and order again.
    if (!problem.isEmpty()) {
        // The session lives on: its id stays out of the log.
        qCWarning(velaApi, "VelaRovaServer::ordersResponse() order refused: %s", qUtf8Printable(problem));
        return VelaApiResponse::error(VelaApiError::BadOrderFile, problem);
    }
    // The key's record moves into the queue with the order; without a key no file of that name
    // may, whoever uploaded it.
    bool recorded = true;
    if (ticket.key.isEmpty())
        ordered->removeFile(VelaOrderKeys::recordFile);
    else
        recorded = ordered->storeFile(VelaOrderKeys::recordFile, ticket.record());
    // A client must never be told an order was taken that is not on disk and in the queue.
    if (!recorded || !ordered->setOrder(order))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    VelaRovaSession* const session = ordered.get();
    ordered.release();
    if (!m_sessions.enqueue(session))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    queued = id;
    return VelaApiResponse::json(document);
}

// The session id is the name of the order it became, known only to the client that sent it.
QByteArray VelaOrderHandler::repeatOfEndedSession(const QString& sessionId, const QString& key,
                                                  const QJsonDocument& document)
{
    const VelaOrderKeys::Seen seen = m_keys.seenInOrder(sessionId, key, VelaJsonWriter::write(document));
    return seen == VelaOrderKeys::Seen::New ? VelaRequestSession::refusal() : answerFor(seen, document);
}

QByteArray VelaOrderHandler::answerFor(VelaOrderKeys::Seen seen, const QJsonDocument& document)
{
    switch (seen) {
    case VelaOrderKeys::Seen::Same:
        qCInfo(velaApi, "VelaRovaServer::ordersResponse() order sent again under its key: answered as the first");
        return VelaApiResponse::json(document);
    case VelaOrderKeys::Seen::Different:
        return VelaApiResponse::error(VelaApiError::OrderKeyReused);
    case VelaOrderKeys::Seen::InProgress:
        return VelaApiResponse::error(VelaApiError::OrderKeyInProgress, QString(), 1);
    case VelaOrderKeys::Seen::New:
        break;
    }
    return VelaRequestSession::refusal();
}
