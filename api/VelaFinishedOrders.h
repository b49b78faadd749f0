#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The finished orders in the queue directory: folders named after their session id with the
// suffix ".done". The listing is kept between requests, each order with its modification time
// and its pictures, and the directory is read again only once it has changed; a finished
// order's folder is not written to after its rename. Ids given to it must be plain file names.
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
    struct Order
    {
        qint64 timeKey;
        QString name;
        // Its element of the listing, indented as inside the array.
        QByteArray json;
    };

    struct DirectoryState
    {
        qint64 device = -1;
        qint64 inode = -1;
        qint64 modifiedNs = -1;
        bool operator==(const DirectoryState& other) const;
    };

    static DirectoryState stateOf(const QString& directory);
    void reread(const QString& queueDirectory, const DirectoryState& state);
    static QVariantMap describe(const QFileInfo& folder, const QDateTime& modified);
    static QByteArray elementJson(const QVariantMap& order);
    static QString folderPath(const QString& queueDirectory, const QString& id);

    QString m_directory;
    DirectoryState m_state;
    // Whether a change to the directory could have gone unseen in its modification time.
    bool m_mayHaveChanged = true;
    QHash<QString, Order> m_orders;
    QByteArray m_json;
};
