#pragma once

#include "VelaApiDispatcher.h"
#include "VelaFinishedOrders.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QVariantList>

class VelaJobControl;
class VelaLogin;
class VelaSessionList;
class VelaWorkerPool;

// "/queue": the orders printing and waiting, then the finished ones (GET); cancelling a waiting or
// printing order and deleting a finished one (DELETE); printing a finished order again, holding
// and releasing a waiting one (POST). Without the queue's job control only finished orders are
// known. The listing reads the queue directory on the worker pool: the first one after a start
// reads every finished order.
class VelaQueueHandler
{
public:
    VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login, VelaWorkerPool& pool);

    QFuture<QByteArray> respond(const VelaApiRequest& request);
    void setJobControl(VelaJobControl* control);
    // The answer of GET: the orders printing and waiting, then the finished ones.
    QByteArray list(const QString& queueDirectory);

private:
    static QByteArray listing(VelaFinishedOrders& finished, const QString& queueDirectory, bool active,
                              const QStringList& begun);
    static QVariantList activeOrders(const QString& queueDirectory, const QStringList& begun);
    QByteArray remove(const QString& queueDirectory, const QString& id);
    QByteArray hold(const QString& id, bool held);
    QFuture<QByteArray> reprint(const QString& queueDirectory, const QString& id, const VelaApiRequest& request);

    VelaSessionList& m_sessions;
    VelaLogin& m_login;
    VelaWorkerPool& m_pool;
    VelaFinishedOrders m_finished;
    VelaJobControl* m_control = nullptr;
};
