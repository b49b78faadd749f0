#pragma once

#include "VelaApiDispatcher.h"
#include "VelaFinishedOrders.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

class VelaLogin;
class VelaSessionList;

// "/queue": the finished orders (GET), deleting one (DELETE) and printing one again (POST).
class VelaQueueHandler
{
public:
    VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login);

    QFuture<QByteArray> respond(const VelaApiRequest& request);

private:
    QByteArray remove(const QString& queueDirectory, const QString& id);
    QFuture<QByteArray> reprint(const QString& queueDirectory, const QString& id, const VelaApiRequest& request);

    VelaSessionList& m_sessions;
    VelaLogin& m_login;
    VelaFinishedOrders m_finished;
};
