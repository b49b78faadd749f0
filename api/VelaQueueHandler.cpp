/*
 * Answers requests about the print queue: listing its orders, cancelling or deleting one, holding
 * or releasing one, and printing a finished one again. Finished orders are handled through their
 * folders and m_finished, those still in the queue through m_control, which may be null. A listing
 * is put together on the worker pool from values gathered beforehand, while deleting, holding and
 * releasing are answered at once. Printing again goes through m_login, which is given a callback
 * that enqueues the session.
 */
#include "VelaQueueHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaFinishedOrders.h"
#include "VelaJobControl.h"
#include "VelaJsonBody.h"
#include "VelaJsonWriter.h"
#include "VelaLogin.h"
#include "VelaOrderFolder.h"
#include "VelaPictureFormat.h"
#include "VelaQueueFolders.h"
#include "VelaSessionList.h"
#include "VelaSettings.h"
#include "VelaWorkerPool.h"

#include <QDir>
#include <QFileInfo>
#include <QtDebug>

namespace {

// Unknown leaves the switch and shares the final return, so a result without a case of its own is
// also answered as an order that does not exist.
QByteArray answerFor(VelaJobControl::Result result, const QString& id)
{
    switch (result) {
    case VelaJobControl::Result::Done:
        return VelaApiResponse::noContent();
    case VelaJobControl::Result::Printing:
        return VelaApiResponse::error(VelaApiError::OrderPrinting, id);
    case VelaJobControl::Result::Unknown:
        break;
    }
    return VelaApiResponse::error(VelaApiError::NoSuchOrder, id);
}

// The arrays as VelaJsonWriter writes them, one after the other as one.
QByteArray joined(const QByteArray& first, const QByteArray& second)
{
    const QByteArray empty("[\n]\n");
    if (first == empty || first.isEmpty())
        return second;
    if (second == empty)
        return first;
    // The first array loses its closing bracket and the second its opening line. "[\n{A}\n]\n" and
    // "[\n{B}\n]\n" become "[\n{A},\n{B}\n]\n". The empty arrays had to be dealt with above, or a
    // stray comma would break the JSON.
    return first.left(first.lastIndexOf(']')).trimmed() + ",\n" + second.mid(second.indexOf('\n') + 1);
}

} // namespace

VelaQueueHandler::VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login, VelaWorkerPool& pool)
    : m_sessions(sessions)
    , m_login(login)
    , m_pool(pool)
{
}

QFuture<QByteArray> VelaQueueHandler::respond(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const QString queueDirectory = VelaSettings::instance()->queueDirectory();
    const QString method = header.method();
    if (method == "GET") {
        // The queue names its begun orders at once; the folders are read by a worker.
        const bool active = m_control != nullptr;
        // Asked here and passed on as a copy, so that the worker does not touch m_control.
        // m_finished, however, is captured by reference and must outlive the job.
        const QStringList begun = active ? m_control->begunOrders() : QStringList();
        VelaFinishedOrders& finished = m_finished;
        return m_pool.answer(
            [&finished, queueDirectory, active, begun] { return listing(finished, queueDirectory, active, begun); },
            [](const QByteArray& json) { return VelaApiResponse::make(json, 200, "application/json"); });
    }
    if (method != "DELETE" && method != "POST")
        return VelaApiDispatcher::answerNow(VelaApiResponse::wrongMethod(header));
    const QString id = header.value("rovaId");
    // For DELETE and POST the rovaId header names the order to act on, so neither can go on
    // without it.
    if (id.isEmpty())
        return VelaApiDispatcher::answerNow(VelaApiResponse::error(VelaApiError::NoValidSession));
    if (method == "DELETE")
        return VelaApiDispatcher::answerNow(remove(queueDirectory, id));
    return reprint(queueDirectory, id, request);
}

void VelaQueueHandler::setJobControl(VelaJobControl* control)
{
    // With null, listings show finished orders only, and cancel, hold and release answer that
    // there is no such order.
    m_control = control;
}

QByteArray VelaQueueHandler::list(const QString& queueDirectory)
{
    // The same listing as GET gives, but made on the caller's thread, which waits for the folders
    // to be read.
    return listing(m_finished, queueDirectory, m_control != nullptr,
                   m_control ? m_control->begunOrders() : QStringList());
}

QByteArray VelaQueueHandler::listing(VelaFinishedOrders& finished, const QString& queueDirectory, bool active,
                                     const QStringList& begun)
{
    const QByteArray finishedJson = finished.listJson(queueDirectory);
    if (!active)
        return finishedJson;
    return joined(VelaJsonWriter::writeVariant(activeOrders(queueDirectory, begun)), finishedJson);
}

// The begun orders first, then the waiting ones in the order they are taken up.
QVariantList VelaQueueHandler::activeOrders(const QString& queueDirectory, const QStringList& begun)
{
    QStringList names = begun;
    for (const QString& name : VelaQueueFolders(queueDirectory).pendingOldestFirst()) {
        // A begun order may still be among the pending folders. With A begun and A, B pending, the
        // list is A, B, and A is not shown twice.
        if (!names.contains(name))
            names.append(name);
    }
    QVariantList orders;
    for (const QString& name : qAsConst(names)) {
        const QFileInfo folder(queueDirectory + QLatin1Char('/') + name);
        // The begun names were gathered earlier, so a folder may be gone by now; such an order is
        // left out.
        if (!folder.isDir())
            continue;
        const VelaOrderFolder order(folder.filePath());
        QVariantMap entry = order.describe();
        // Inserted after describe(), so these values replace any it gave under the same keys.
        entry.insert("name", name);
        entry.insert("date", folder.lastModified().toString(Qt::ISODate));
        // Being begun outranks being held: an order that is both is shown as printing.
        entry.insert("state", begun.contains(name) ? "printing" : order.isHeld() ? "held" : "pending");
        entry.insert("images",
                     QDir(folder.filePath())
                         .entryList(VelaPictureFormat::nameFilters(), QDir::Files | QDir::NoSymLinks,
                                    QDir::Name | QDir::IgnoreCase));
        orders.append(entry);
    }
    return orders;
}

QByteArray VelaQueueHandler::remove(const QString& queueDirectory, const QString& id)
{
    // The id becomes part of a folder path below, so its form is checked before the disk is
    // touched.
    if (!VelaFileName::isSessionId(id))
        return VelaApiResponse::error(VelaApiError::NoSuchOrder, id);
    // A folder with the suffix ".done" marks a finished order. It is looked for first, so finished
    // orders can be deleted even without a job control.
    if (QFileInfo(queueDirectory + QLatin1Char('/') + id + ".done").isDir()) {
        if (!m_finished.remove(queueDirectory, id))
            qCWarning(velaApi, "VelaRovaServer::queueResponse() Could not delete order '%s'", qUtf8Printable(id));
        return VelaApiResponse::noContent();
    }
    if (!m_control)
        return VelaApiResponse::error(VelaApiError::NoSuchOrder, id);
    return answerFor(m_control->cancel(id), id);
}

QByteArray VelaQueueHandler::hold(const QString& id, bool held)
{
    if (!m_control || !VelaFileName::isSessionId(id))
        return VelaApiResponse::error(VelaApiError::NoSuchOrder, id);
    return answerFor(m_control->hold(id, held), id);
}

QFuture<QByteArray> VelaQueueHandler::reprint(const QString& queueDirectory, const QString& id,
                                              const VelaApiRequest& request)
{
    const VelaJsonBody json(request.body);
    const QVariantMap command = json.object();
    const QByteArray invalid = VelaApiResponse::error(VelaApiError::InvalidMessageBody);
    const QString cmd = command.value("cmd").toString();
    // Holding and releasing act on an order still in the queue and need no new session, so they
    // branch off before the finished files are looked up and before the login.
    if (json && (cmd == "hold" || cmd == "release"))
        return VelaApiDispatcher::answerNow(hold(id, cmd == "hold"));
    if (!json || cmd != "print" || !VelaFileName::isPlain(id))
        return VelaApiDispatcher::answerNow(invalid);
    // An order that is not there cannot be printed again; an empty queue entry would only pose
    // as a finished order afterwards.
    const QStringList files = VelaFinishedOrders::files(queueDirectory, id);
    if (files.isEmpty()) {
        qCWarning(velaApi, "VelaRovaServer::queueResponse() No finished order '%s' to print again", qUtf8Printable(id));
        return VelaApiDispatcher::answerNow(invalid);
    }
    VelaSessionList& sessions = m_sessions;
    // Captures the session list by reference and not the handler, so the list must still exist
    // when the callback runs.
    const auto opened = [&sessions](VelaRovaSession* session) {
        if (!sessions.enqueueJob(session, QVariantList()))
            return VelaApiResponse::error(VelaApiError::BadOrder);
        return VelaApiResponse::noContent();
    };
    return m_login.open(command, files, request.peer, opened, invalid);
}
