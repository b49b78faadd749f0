#pragma once

#include "VelaApiDispatcher.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

class VelaFinishedOrders;
class VelaLogin;
class VelaSessionList;

// "/queue": the finished orders (GET), deleting one (DELETE) and printing one again (POST).
class VelaQueueHandler
{
public:
    VelaQueueHandler(VelaSessionList& sessions, VelaLogin& login);

    QFuture<QByteArray> respond(const VelaApiRequest& request);

private:
    static QByteArray remove(const VelaFinishedOrders& orders, const QString& id);
    QFuture<QByteArray> reprint(const VelaFinishedOrders& orders, const QString& id, const VelaApiRequest& request);

    VelaSessionList& m_sessions;
    VelaLogin& m_login;
};
