/*
 * Lists, deletes and looks up the finished order folders of a queue directory. A listing compares
 * each folder entry's inode and modification time with what was kept, reads again only the folders
 * that differ and joins their kept JSON elements into one text, which is handed out until
 * something changes. The kept orders and that text are shared under one mutex. Deleting an order
 * and naming its files work on the disk alone, so a deletion reaches the listing when the next
 * request finds the entry gone.
 */
#include "VelaFinishedOrders.h"

#include "VelaFileName.h"
#include "VelaJsonWriter.h"
#include "VelaOrderFolder.h"
#include "VelaOwnFolder.h"
#include "VelaPictureFormat.h"
#include "VelaQueueFolders.h"

#include <QDir>
#include <QVector>

#include <algorithm>
#include <vector>

namespace {

const char* const finishedSuffix = "done";
// Two changes within one tick of a file system's clock leave the same modification time; a
// folder changed this recently is read again at the next request.
constexpr qint64 timestampTickMs = 2000;

// Bare file names, not paths; symbolic links are left out.
QStringList pictureNames(const QString& folder)
{
    return QDir(folder).entryList(VelaPictureFormat::nameFilters(), QDir::Files | QDir::NoSymLinks,
                                  QDir::Name | QDir::IgnoreCase);
}

} // namespace

QByteArray VelaFinishedOrders::listJson(const QString& queueDirectory)
{
    // Held through the reading as well, so a second request waits and then finds the folders
    // already read.
    const QMutexLocker lock(&m_mutex);
    if (queueDirectory != m_directory) {
        m_orders.clear();
        m_json.clear();
        m_directory = queueDirectory;
    }
    // The clock is read before the folders, so that a slow reading cannot make a fresh
    // modification time look old.
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    const QVector<VelaQueueFolders::Entry> entries = VelaQueueFolders(queueDirectory).finished();
    // Mostly nothing has changed: the listing stands as it is.
    std::vector<bool> changed(size_t(entries.size()), false);
    // A null text means that nothing has been listed for this directory yet. The count catches a
    // deleted folder, which the loop cannot notice because it walks only the entries that still
    // exist.
    bool anyChanged = m_json.isNull() || entries.size() != m_orders.size();
    for (int i = 0; i < entries.size(); ++i) {
        const VelaQueueFolders::Entry& entry = entries.at(i);
        const auto known = m_orders.constFind(entry.name);
        changed[size_t(i)] = known == m_orders.constEnd() || known->mayChangeUnseen || known->inode != entry.inode
            || known->modifiedNs != entry.modifiedNs;
        anyChanged = anyChanged || changed[size_t(i)];
    }
    if (!anyChanged)
        return m_json;

    // Built anew instead of updated in place, so folders that are gone drop out.
    QHash<QString, Order> orders;
    orders.reserve(entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        const VelaQueueFolders::Entry& entry = entries.at(i);
        orders.insert(entry.name,
                      changed[size_t(i)]
                          ? read(QFileInfo(queueDirectory + QLatin1Char('/') + entry.name), entry, readAt)
                          : m_orders.value(entry.name));
    }
    m_orders = orders;
    m_json = listing();
    return m_json;
}

VelaFinishedOrders::Order VelaFinishedOrders::read(const QFileInfo& folder, const VelaQueueFolders::Entry& entry,
                                                   qint64 readAt)
{
    // Local times cost a time zone lookup each: the one of the folder serves both.
    const QDateTime modified = folder.lastModified();
    // With readAt at 10000 ms, a folder stamped 8500 lies past 8000 and is marked for another
    // reading; one stamped 7000 is kept until its inode or time differs.
    return {entry.inode,
            entry.modifiedNs,
            entry.modifiedNs / 1000000 >= readAt - timestampTickMs,
            VelaQueueFolders::timeKey(modified),
            folder.fileName(),
            elementJson(describe(folder, modified))};
}

QVariantMap VelaFinishedOrders::describe(const QFileInfo& folder, const QDateTime& modified)
{
    const VelaOrderFolder order(folder.filePath());
    QVariantMap described = order.describe();
    // insert() replaces a member of the same name that the order's own description brought along,
    // so these values win. A folder "abc.done" gives the name "abc" and, unless cancelled, the
    // state "done".
    described.insert("name", folder.baseName());
    described.insert("date", modified.toString(Qt::ISODate));
    described.insert("state", order.isCancelled() ? QStringLiteral("cancelled") : folder.suffix());
    described.insert("images", pictureNames(folder.filePath()));
    return described;
}

// The element as the writer indents it inside an array: the array of it alone without its
// brackets.
QByteArray VelaFinishedOrders::elementJson(const QVariantMap& order)
{
    const QByteArray array = VelaJsonWriter::writeVariant(QVariantList{order});
    // The text is "[\n", the indented object, then "\n]\n": two bytes go in front and three at the
    // end, five in all.
    return array.mid(2, array.size() - 5);
}

// Newest first, equal times by name, as QDir sorts by time.
QByteArray VelaFinishedOrders::listing() const
{
    QVector<const Order*> sorted;
    sorted.reserve(m_orders.size());
    for (const Order& order : m_orders)
        sorted.append(&order);
    // The hash has no stable order of its own, so the name decides between equal times and keeps
    // the listing the same from one build to the next.
    std::sort(sorted.begin(), sorted.end(), [](const Order* a, const Order* b) {
        return a->timeKey != b->timeKey ? a->timeKey > b->timeKey : a->name < b->name;
    });
    QByteArray json("[\n");
    for (int i = 0; i < sorted.size(); ++i) {
        json += sorted.at(i)->json;
        json += i + 1 < sorted.size() ? ",\n" : "\n";
    }
    json += "]\n";
    return json;
}

bool VelaFinishedOrders::remove(const QString& queueDirectory, const QString& id)
{
    // The id becomes part of a path that is deleted with its contents, so it is checked before the
    // path is built.
    if (!VelaFileName::isSessionId(id))
        return false;
    return VelaOwnFolder::remove(folderPath(queueDirectory, id));
}

QStringList VelaFinishedOrders::files(const QString& queueDirectory, const QString& id)
{
    QStringList paths;
    const QString folder = folderPath(queueDirectory, id);
    // The path above is only text so far; the disk is first asked once the id has passed.
    if (!VelaFileName::isSessionId(id) || !VelaOwnFolder::isFolder(folder))
        return paths;
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        paths.append(entry.filePath());
    return paths;
}

QString VelaFinishedOrders::folderPath(const QString& queueDirectory, const QString& id)
{
    // Puts the id in unchecked, so callers test it themselves: "42" in "/queue" becomes
    // "/queue/42.done".
    return queueDirectory + QDir::separator() + id + '.' + finishedSuffix;
}
