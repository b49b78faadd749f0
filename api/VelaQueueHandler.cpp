#include "VelaQueueHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaFinishedOrders.h"
#include "VelaJsonBody.h"
#include "VelaLogin.h"
#include "VelaSessionList.h"
#include "VelaSettings.h"

#include <QtDebug>

VelaQueueHandler::VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login)
    : m_sessions(sessions)
    , m_login(login)
{
}

QFuture<QByteArray> VelaQueueHandler::respond(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const QString queueDirectory = VelaSettings::instance()->queueDirectory();
    const QString method = header.method();
    if (method == "GET")
        return VelaApiDispatcher::answerNow(
            VelaApiResponse::make(m_finished.listJson(queueDirectory), 200, "application/json"));
    if (method != "DELETE" && method != "POST")
        return VelaApiDispatcher::answerNow(VelaApiResponse::wrongMethod(header));
    const QString id = header.value("rovaId");
    if (id.isEmpty())
        return VelaApiDispatcher::answerNow(VelaApiResponse::error(VelaApiError::NoValidSession));
    if (method == "DELETE")
        return VelaApiDispatcher::answerNow(remove(queueDirectory, id));
    return reprint(queueDirectory, id, request);
}

QByteArray VelaQueueHandler::remove(const QString& queueDirectory, const QString& id)
{
    if (!VelaFileName::isPlain(id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() '%s' names no order, nothing deleted", qUtf8Printable(id));
    else if (!m_finished.remove(queueDirectory, id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() Could not delete order '%s'", qUtf8Printable(id));
    return VelaApiResponse::noContent();
}

QFuture<QByteArray> VelaQueueHandler::reprint(const QString& queueDirectory, const QString& id,
                                              const VelaApiRequest& request)
{
    const VelaJsonBody json(request.body);
    const QVariantMap command = json.object();
    const QByteArray invalid = VelaApiResponse::error(VelaApiError::InvalidMessageBody);
    if (!json || command.value("cmd").toString() != "print" || !VelaFileName::isPlain(id))
        return VelaApiDispatcher::answerNow(invalid);
    // An order that is not there cannot be printed again; an empty queue entry would only pose
    // as a finished order afterwards.
    const QStringList files = VelaFinishedOrders::files(queueDirectory, id);
    if (files.isEmpty()) {
        qCWarning(velaApi, "VelaRovaServer::queueResponse() No finished order '%s' to print again", qUtf8Printable(id));
        return VelaApiDispatcher::answerNow(invalid);
    }
    VelaSessionList& sessions = m_sessions;
    const auto opened = [&sessions](VelaRovaSession* session) {
        if (!sessions.enqueueJob(session, QVariantList()))
            return VelaApiResponse::error(VelaApiError::BadOrder);
        return VelaApiResponse::noContent();
    };
    return m_login.open(command, files, request.peer, opened, invalid);
}
