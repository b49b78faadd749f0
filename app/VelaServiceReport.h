#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QVariantMap>

// The administrator's view on the command line (vela-service -status, -queue): a few lines of
// what the status and the queue listing of the API tell.
class VelaServiceReport
{
public:
    // The machine, the gravest fault with its remedy and the copy that waits, the queue in short.
    static QByteArray status(const QVariantMap& status, const QJsonArray& orders);
    // One line per order printing or waiting, then the most recent finished ones.
    static QByteArray queue(const QJsonArray& orders);

    static constexpr int recentFinished = 10;

private:
    static QByteArray orderLine(const QJsonObject& order);
};
