#include "VelaQueueHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaFinishedOrders.h"
#include "VelaJsonBody.h"
#include "VelaSessionList.h"
#include "VelaSettings.h"

#include <QtDebug>

VelaQueueHandler::VelaQueueHandler(VelaSessionList& sessions)
    : m_sessions(sessions)
{
}

QByteArray VelaQueueHandler::respond(const QHttpRequestHeader& header, QIODevice* body)
{
    const VelaFinishedOrders orders(VelaSettings::instance()->queueDirectory());
    const QString method = header.method();
    if (method == "GET")
        return VelaApiResponse::json(orders.list());
    if (method != "DELETE" && method != "POST")
        return VelaApiResponse::wrongMethod(header);
    const QString id = header.value("rovaId");
    if (id.isEmpty())
        return VelaApiResponse::error(VelaApiError::NoValidSession);
    if (method == "DELETE")
        return remove(orders, id);
    return reprint(orders, id, body);
}

QByteArray VelaQueueHandler::remove(const VelaFinishedOrders& orders, const QString& id)
{
    if (!VelaFileName::isPlain(id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() '%s' names no order, nothing deleted", qUtf8Printable(id));
    else if (!orders.remove(id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() Could not delete order '%s'", qUtf8Printable(id));
    return VelaApiResponse::noContent();
}

QByteArray VelaQueueHandler::reprint(const VelaFinishedOrders& orders, const QString& id, QIODevice* body)
{
    const VelaJsonBody json(body);
    const QVariantMap request = json.object();
    if (!json || request.value("cmd").toString() != "print" || !VelaFileName::isPlain(id))
        return VelaApiResponse::error(VelaApiError::InvalidMessageBody);
    // An order that is not there cannot be printed again; an empty queue entry would only pose
    // as a finished order afterwards.
    const QStringList files = orders.files(id);
    if (files.isEmpty()) {
        qCWarning(velaApi, "VelaRovaServer::queueResponse() No finished order '%s' to print again", qUtf8Printable(id));
        return VelaApiResponse::error(VelaApiError::InvalidMessageBody);
    }
    VelaRovaSession* const session = m_sessions.create(request, files, true);
    if (!session)
        return VelaApiResponse::error(VelaApiError::InvalidMessageBody);
    if (!m_sessions.enqueueJob(session, QVariantList()))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    return VelaApiResponse::noContent();
}
