#pragma once

#include "VelaQueueFolders.h"

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The finished orders in the queue directory: folders named after their session id with the
// suffix ".done". What was read of each folder (its time, its pictures, its element of the
// listing) is kept between requests and read again only once the folder's own modification time
// has changed, so a request costs a look at each folder's entry, not a reading of its contents.
// Ids given to it must be plain file names. Listings may be asked for from several threads.
class VelaFinishedOrders
{
public:
    // Newest first, each with "name", "date", "state" and its pictures as "images": the JSON
    // array as VelaJsonWriter writes it.
    QByteArray listJson(const QString& queueDirectory);
    // Deletes the order's folder with everything in it; true also when there was none.
    bool remove(const QString& queueDirectory, const QString& id);
    // Full paths of the order's files in case-insensitive name order; empty when there is no such order.
    static QStringList files(const QString& queueDirectory, const QString& id);

private:
    // A folder as it was when it was read.
    struct Order
    {
        qint64 inode;
        qint64 modifiedNs;
        // Whether a change could have gone unseen: file systems stamp changes with a coarse clock.
        bool mayChangeUnseen;
        qint64 timeKey;
        QString name;
        // Its element of the listing, indented as inside the array.
        QByteArray json;
    };

    static Order read(const QFileInfo& folder, const VelaQueueFolders::Entry& entry, qint64 readAt);
    static QVariantMap describe(const QFileInfo& folder, const QDateTime& modified);
    static QByteArray elementJson(const QVariantMap& order);
    QByteArray listing() const;
    static QString folderPath(const QString& queueDirectory, const QString& id);

    // Guards what is kept between listings.
    QMutex m_mutex;
    QString m_directory;
    QHash<QString, Order> m_orders;
    QByteArray m_json;
};
