#include "VelaService.h"

#include "CutterQueue.h"
#include "VelaRestartPending.h"
#include "VelaRovaServer.h"
#include "VelaServiceLog.h"
#include "VelaServiceJournal.h"
#include "VelaServiceQueue.h"
#include "VelaSettings.h"
#include "VelaWebserver.h"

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
    if (!m_webserver->isListening()) {
        logServiceMessage(QString("Failed to bind to port %1").arg(settings->serverPort()), Error);
        QCoreApplication::quit();
        return;
    }
    logServiceMessage(QString("Bound service to port %1").arg(m_webserver->serverPort()), Information);
    m_journal = new VelaServiceJournal(application());
    QObject::connect(m_rovaServer, &VelaRovaServer::faultsChanged, m_journal, &VelaServiceJournal::faultsChanged);
    m_restartPending = new VelaRestartPending(application());
    QObject::connect(m_restartPending, &VelaRestartPending::statusChanged, m_rovaServer, &VelaRovaServer::statusChanged);
    m_rovaServer->statusChanged(m_restartPending->status());
    QObject::connect(m_rovaServer, &VelaRovaServer::restartRequested, application(), [this] {
        logServiceMessage("About to restart service", Success);
        requestRestart();
    });
    m_queue = std::make_unique<VelaServiceQueue>(m_rovaServer);
    CutterQueue* queue = m_queue->queue();
    QObject::connect(queue, &CutterQueue::copySheetLost, m_journal, &VelaServiceJournal::sheetLost);
    QObject::connect(queue, &CutterQueue::copyFailed, m_journal, &VelaServiceJournal::copyFailed);
    QObject::connect(queue, &CutterQueue::orderFinished, m_journal, &VelaServiceJournal::orderFinished);
    // The queue is taken down before the API it is wired to, while the event loop still runs.
    QObject::connect(application(), &QCoreApplication::aboutToQuit, [this] {
        m_queue.reset();
        VelaSettings::instance()->sync();
    });
}

void VelaService::reload()
{
    logServiceMessage("About to reload the settings", Success);
    VelaSettings::instance()->reload();
}

void VelaService::pause()
{
    logServiceMessage("About to pause service", Success);
    if (m_webserver)
        m_webserver->stopListening();
}

void VelaService::resume()
{
    logServiceMessage("About to resume service", Success);
    if (m_webserver)
        m_webserver->startListening();
}
