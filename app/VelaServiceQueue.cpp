/*
 * Owns the order queue and the thread it runs in, and lets other threads act on it by running a
 * function there and waiting for its result. The constructor moves and wires the queue before it
 * starts the thread, then registers with the API; the destructor withdraws from the API before it
 * takes the queue down. The job control calls must come from outside the queue's thread: a
 * blocking call from within it would wait for itself forever.
 */
#include "VelaServiceQueue.h"

#include "AbstractCutter.h"
#include "CutterQueue.h"
#include "VelaPrinter.h"
#include "VelaRovaServer.h"

#include <QMetaObject>
#include <QThread>

VelaServiceQueue::VelaServiceQueue(VelaRovaServer* api)
    : m_queue(new CutterQueue)
    , m_thread(new QThread)
{
    // Must happen in the thread that made the queue, and works only while the queue has no parent.
    m_queue->moveToThread(m_thread);
    m_thread->setObjectName(m_queue->objectName());
    // Wired while the thread is still idle, so the queue handles no event before its connections
    // stand.
    wire(api, m_queue);
    m_thread->start(QThread::InheritPriority);
    api->setJobControl(this);
    m_api = api;
}

VelaServiceQueue::~VelaServiceQueue()
{
    // Withdrawn first, so that the API does not keep a pointer to a job control that is going
    // away.
    m_api->setJobControl(nullptr);
    CutterQueue* queue = m_queue;
    // The thread's event loop must still run to carry out this deletion, so quit() comes after it.
    // The call returns once the queue is gone.
    QMetaObject::invokeMethod(
        queue, [queue] { delete queue; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    // A QThread must not be deleted while it runs.
    m_thread->wait();
    delete m_thread;
}

CutterQueue* VelaServiceQueue::queue() const
{
    return m_queue;
}

QStringList VelaServiceQueue::begunOrders()
{
    QStringList orders;
    CutterQueue* queue = m_queue;
    QMetaObject::invokeMethod(
        queue, [queue] { return queue->begunOrders(); }, Qt::BlockingQueuedConnection, &orders);
    return orders;
}

VelaJobControl::Result VelaServiceQueue::cancel(const QString& id)
{
    // Stands as the answer if the call cannot be delivered.
    Result result = Result::Unknown;
    CutterQueue* queue = m_queue;
    QMetaObject::invokeMethod(
        queue, [queue, id] { return queue->cancelOrder(id); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

VelaJobControl::Result VelaServiceQueue::hold(const QString& id, bool held)
{
    Result result = Result::Unknown;
    CutterQueue* queue = m_queue;
    QMetaObject::invokeMethod(
        queue, [queue, id, held] { return queue->holdOrder(id, held); }, Qt::BlockingQueuedConnection, &result);
    return result;
}

void VelaServiceQueue::wire(VelaRovaServer* api, CutterQueue* queue)
{
    QObject::connect(api, &VelaRovaServer::sessionEnqueued, queue, &CutterQueue::checkQueue, Qt::QueuedConnection);
    VelaPrinter* printer = queue->printer();
    QObject::connect(printer, &VelaDevice::statusChanged, api, &VelaRovaServer::statusChanged, Qt::QueuedConnection);
    QObject::connect(api, &VelaRovaServer::enableService, printer, &VelaDevice::enableService, Qt::QueuedConnection);
    QObject::connect(queue, &CutterQueue::statusChanged, api, &VelaRovaServer::statusChanged, Qt::QueuedConnection);
    AbstractCutter* cutter = queue->cutter();
    QObject::connect(cutter, &VelaDevice::statusChanged, api, &VelaRovaServer::statusChanged, Qt::QueuedConnection);
    QObject::connect(api, &VelaRovaServer::executeCommand, cutter, &AbstractCutter::executeCommand,
                     Qt::QueuedConnection);
    QObject::connect(api, &VelaRovaServer::enableService, cutter, &VelaDevice::enableService, Qt::QueuedConnection);
}
