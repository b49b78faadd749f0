/*
 * Keeps at least two worker threads; stopping first waits for all jobs, then discards their posted
 * finishing steps.
 */
#include "VelaWorkerPool.h"

#include <QCoreApplication>
#include <QThread>

VelaWorkerPool::VelaWorkerPool(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
}

VelaWorkerPool::~VelaWorkerPool()
{
    stop();
}

void VelaWorkerPool::stop()
{
    m_pool.waitForDone();
    QCoreApplication::removePostedEvents(this);
}
