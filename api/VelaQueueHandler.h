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

// "/queue": the orders printing and waiting, then the finished ones (GET); cancelling a waiting or
// printing order and deleting a finished one (DELETE); printing a finished order again, holding
// and releasing a waiting one (POST). Without the queue's job control only finished orders are
// known.
class VelaQueueHandler
{
public:
    VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login);

    QFuture<QByteArray> respond(const VelaApiRequest& request);
    void setJobControl(VelaJobControl* control);
    // The answer of GET: the orders printing and waiting, then the finished ones.
    QByteArray list(const QString& queueDirectory);

private:
    QVariantList activeOrders(const QString& queueDirectory);
    QByteArray remove(const QString& queueDirectory, const QString& id);
    QByteArray hold(const QString& id, bool held);
    QFuture<QByteArray> reprint(const QString& queueDirectory, const QString& id, const VelaApiRequest& request);

    VelaSessionList& m_sessions;
    VelaLogin& m_login;
    VelaFinishedOrders m_finished;
    VelaJobControl* m_control = nullptr;
};
