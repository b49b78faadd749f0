#include "VelaService.h"

#include "CutterQueue.h"
#include "VelaRovaServer.h"
#include "VelaServiceLog.h"
#include "VelaSettings.h"
#include "VelaWebserver.h"

#include <QThread>
#include <QtDebug>

VelaService::VelaService(int argc, char** argv)
    : QtService<QGuiApplication>(argc, argv, "Vela Service")
{
    setDescription("Vela Stickercutter Service");
    setControlFlags(CanBeSuspended);
}

void VelaService::start()
{
    qCDebug(velaService, "VelaService::start()");
    VelaSettings* settings = VelaSettings::instance();
    m_rovaServer = new VelaRovaServer(nullptr);
    m_webserver = new VelaWebserver(settings->serverPort(), settings->onlyLocal(), m_rovaServer, application());
    if (!m_webserver->isListening()) {
        logServiceMessage(QString("Failed to bind to port %1").arg(settings->serverPort()), Error);
        QCoreApplication::quit();
        return;
    }
    logServiceMessage(QString("Bound service to port %1").arg(m_webserver->serverPort()), Information);
    startQueue();
}

void VelaService::startQueue()
{
    m_queue = new CutterQueue(m_rovaServer);
    m_queueThread = new QThread;
    m_queue->moveToThread(m_queueThread);
    m_queueThread->setObjectName(m_queue->objectName());
    m_queueThread->start(QThread::InheritPriority);
    QObject::connect(m_rovaServer, &VelaRovaServer::sessionEnqueued, m_queue, &CutterQueue::checkQueue,
        Qt::QueuedConnection);
    // The queue is taken down before the API it is wired to, while the event loop still runs; an
    // order it was executing stays in the queue directory and runs again at the next start.
    QObject::connect(application(), &QCoreApplication::aboutToQuit, [this] { stopQueue(); });
}

void VelaService::stopQueue()
{
    // Deleted in its own thread, where its timers live.
    CutterQueue* queue = m_queue;
    QMetaObject::invokeMethod(queue, [queue] { delete queue; }, Qt::BlockingQueuedConnection);
    m_queueThread->quit();
    m_queueThread->wait();
    delete m_queueThread;
    m_queue = nullptr;
    m_queueThread = nullptr;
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
