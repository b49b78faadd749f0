#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

// The finished orders in the queue directory: folders named after their session id with the
// suffix ".done". Ids given to it must be plain file names.
class VelaFinishedOrders
{
public:
    explicit VelaFinishedOrders(const QString& queueDirectory);

    // Newest first, each with "name", "date", "state" and its pictures as "images".
    QVariantList list() const;
    // Deletes the order's folder with everything in it; true also when there was none.
    bool remove(const QString& id) const;
    // Full paths of the order's files in case-insensitive name order; empty when there is no such order.
    QStringList files(const QString& id) const;

private:
    QString folderPath(const QString& id) const;

    QString m_queueDirectory;
};
