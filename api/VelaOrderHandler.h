#pragma once

#include "VelaApiDispatcher.h"
#include "VelaOrderKeys.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonDocument>
#include <QString>
#include <QVariantList>

class VelaSessionList;
class VelaWorkerPool;

// "/orders": the order that sends the session into the queue. The order's files are checked on the
// worker pool, and the session is looked up again once that is done. An order sent with a client
// order key ("Idempotency-Key") is taken once: sent again under the key, from the session that
// sent it or from another session of the same client, it gets the first order's answer and
// nothing is queued; sent again with another order, 422; while the first is still being taken, 409.
class VelaOrderHandler
{
public:
    static const QString keyHeader;

    VelaOrderHandler(VelaSessionList& sessions, VelaWorkerPool& pool);

    QFuture<QByteArray> orders(const VelaApiRequest& request);

private:
    // Records the checked order and queues it, unless problem says what is wrong with it.
    QByteArray take(const QString& id, const QVariantList& order, const QJsonDocument& document,
                    const VelaOrderKeys::Ticket& ticket, const QString& problem);
    // The answer to an order sent again under key after its session ended with the first order.
    QByteArray repeatOfEndedSession(const QString& sessionId, const QString& key, const QJsonDocument& document);
    static QByteArray answerFor(VelaOrderKeys::Seen seen, const QJsonDocument& document);

    VelaSessionList& m_sessions;
    VelaWorkerPool& m_pool;
    VelaOrderKeys m_keys;
};
