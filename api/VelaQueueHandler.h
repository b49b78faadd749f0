#pragma once

#include <QByteArray>
#include <QString>

class QHttpRequestHeader;
class QIODevice;
class VelaFinishedOrders;
class VelaSessionList;

// "/queue": the finished orders (GET), deleting one (DELETE) and printing one again (POST).
class VelaQueueHandler
{
public:
    explicit VelaQueueHandler(VelaSessionList& sessions);

    QByteArray respond(const QHttpRequestHeader& header, QIODevice* body);

private:
    static QByteArray remove(const VelaFinishedOrders& orders, const QString& id);
    QByteArray reprint(const VelaFinishedOrders& orders, const QString& id, QIODevice* body);

    VelaSessionList& m_sessions;
};
