/*
 * Builds the running service in start() and then acts on it for the service control calls. The API
 * object comes first because the web server, the restart list and the queue are all tied to it;
 * the queue comes last and is the first to go when the application quits. Until start() has made
 * the queue, and again once it is taken down, handleQuery() refuses requests. Pausing and resuming
 * touch the web server's listening alone, so orders already queued are not stopped from here.
 */
#include "VelaService.h"

#include "CutterQueue.h"
#include "VelaRestartPending.h"
#include "VelaRovaServer.h"
#include "VelaServiceJournal.h"
#include "VelaServiceLog.h"
#include "VelaServiceQueue.h"
#include "VelaServiceReport.h"
#include "VelaSettings.h"
#include "VelaWebserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

VelaService::VelaService(int argc, char** argv)
    : QtService<QGuiApplication>(argc, argv, "Vela Service")
{
    setDescription("Vela Stickercutter Service");
    setControlFlags(CanBeSuspended);
}

VelaService::~VelaService() = default;

void VelaService::start()
{
    qCDebug(velaService, "VelaService::start()");
    VelaSettings* settings = VelaSettings::instance();
    // Found before the log file was open: repeated here so that the operator's log holds them.
    for (const QString& warning : settings->startWarnings())
        qCWarning(velaService, "%s", qUtf8Printable(warning));
    const bool onlyLocal = settings->onlyLocal();
    m_rovaServer = new VelaRovaServer(nullptr);
    // Reachable from the network, the machine is steered only by a logged-in operator.
    m_rovaServer->setOperatorLoginRequired(!onlyLocal);
    m_webserver = new VelaWebserver(settings->serverPort(), onlyLocal, m_rovaServer, application());
    // Leaving here keeps m_queue empty and m_journal null: no queue thread is started, and
    // handleQuery() answers that there is no queue.
    if (!m_webserver->isListening()) {
        logServiceMessage(QString("Failed to bind to port %1").arg(settings->serverPort()), Error);
        QCoreApplication::quit();
        return;
    }
    logServiceMessage(QString("Bound service to port %1").arg(m_webserver->serverPort()), Information);
    m_journal = new VelaServiceJournal(application());
    QObject::connect(m_rovaServer, &VelaRovaServer::faultsChanged, m_journal, &VelaServiceJournal::faultsChanged);
    m_restartPending = new VelaRestartPending(application());
    QObject::connect(m_restartPending, &VelaRestartPending::statusChanged, m_rovaServer,
                     &VelaRovaServer::statusChanged);
    // Passed on by hand once, because the constructor emits nothing: the API has the key with its
    // empty list from the start, not just after the first change.
    m_rovaServer->statusChanged(m_restartPending->status());
    QObject::connect(m_rovaServer, &VelaRovaServer::restartRequested, application(), [this] {
        logServiceMessage("About to restart service", Success);
        requestRestart();
    });
    m_queue = std::make_unique<VelaServiceQueue>(m_rovaServer);
    CutterQueue* queue = m_queue->queue();
    // These connections take the default type, which is settled at each emission: a signal emitted
    // in the queue's thread reaches the journal queued, in the thread the journal lives in.
    QObject::connect(queue, &CutterQueue::copySheetLost, m_journal, &VelaServiceJournal::sheetLost);
    QObject::connect(queue, &CutterQueue::copyFailed, m_journal, &VelaServiceJournal::copyFailed);
    QObject::connect(queue, &CutterQueue::orderFinished, m_journal, &VelaServiceJournal::orderFinished);
    // The queue is taken down before the API it is wired to, while the event loop still runs.
    QObject::connect(application(), &QCoreApplication::aboutToQuit, [this] {
        // reset() returns only when the queue's thread has ended, so the settings are synced with
        // that thread gone.
        m_queue.reset();
        VelaSettings::instance()->sync();
    });
}

void VelaService::reload()
{
    logServiceMessage("About to reload the settings", Success);
    VelaSettings::instance()->reload();
}

// The return value tells whether the request was carried out; answer holds a text for the caller
// in both cases.
bool VelaService::handleQuery(const QString& request, QByteArray& answer)
{
    if (!m_rovaServer || !m_queue) {
        answer = "The service has not started its queue.\n";
        return false;
    }
    // A listing that does not parse as a JSON array becomes an empty array, which the reports show
    // as no orders.
    const QJsonArray orders = QJsonDocument::fromJson(m_rovaServer->queueListing()).array();
    if (request == "status") {
        answer = VelaServiceReport::status(m_rovaServer->currentStatus(), orders);
        return true;
    }
    if (request == "queue") {
        answer = VelaServiceReport::queue(orders);
        return true;
    }
    const QString verb = request.section(' ', 0, 0);
    // Everything after the first space belongs to the id: "hold 17" gives the verb "hold" and the
    // id "17". Without a space the id is empty.
    const QString id = request.section(' ', 1);
    // Holding and releasing share one call and differ in its flag, true for "hold" alone. Both
    // calls block this thread until the queue's thread has answered.
    const VelaJobControl::Result result = verb == "cancel" ? m_queue->cancel(id) : m_queue->hold(id, verb == "hold");
    switch (result) {
    case VelaJobControl::Result::Done:
        answer = QString("Order %1 %2.\n")
                     .arg(id,
                          verb == "cancel"     ? "cancelled"
                              : verb == "hold" ? "held"
                                               : "released")
                     .toUtf8();
        return true;
    case VelaJobControl::Result::Printing:
        answer = QString("Order %1 is being printed and cannot be held.\n").arg(id).toUtf8();
        return false;
    case VelaJobControl::Result::Unknown:
        break;
    }
    answer = QString("No order %1 waits or prints.\n").arg(id).toUtf8();
    return false;
}

void VelaService::pause()
{
    logServiceMessage("About to pause service", Success);
    // Null until start() has run, so a pause that comes earlier is logged and does nothing more.
    if (m_webserver)
        m_webserver->stopListening();
}

void VelaService::resume()
{
    logServiceMessage("About to resume service", Success);
    if (m_webserver)
        m_webserver->startListening();
}
