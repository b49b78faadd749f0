#include "VelaFinishedOrders.h"

#include "VelaJsonWriter.h"
#include "VelaQueueFolders.h"

#include <QDir>
#include <QFile>
#include <QVector>

#include <algorithm>

#include <sys/stat.h>

namespace {

const char* const finishedSuffix = "done";
// Two changes within one tick of a file system's clock leave the same modification time; a
// folder changed this recently is read again at the next request.
constexpr qint64 timestampTickMs = 2000;

QStringList pictureNames(const QString& folder)
{
    return QDir(folder).entryList({"*.jpeg", "*.jpg", "*.png"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

} // namespace

QByteArray VelaFinishedOrders::listJson(const QString& queueDirectory)
{
    if (queueDirectory != m_directory) {
        m_orders.clear();
        m_json.clear();
        m_directory = queueDirectory;
    }
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    QHash<QString, Order> orders;
    orders.reserve(m_orders.size());
    bool changed = m_json.isNull();
    for (const QString& name : VelaQueueFolders(queueDirectory).names()) {
        if (!VelaQueueFolders::isFinished(name))
            continue;
        const QString path = queueDirectory + QLatin1Char('/') + name;
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const qint64 inode = qint64(info.st_ino);
        const qint64 modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        const auto known = m_orders.constFind(name);
        if (known != m_orders.constEnd() && !known->mayChangeUnseen && known->inode == inode
            && known->modifiedNs == modifiedNs) {
            orders.insert(name, *known);
            continue;
        }
        const Order order = read(QFileInfo(path), inode, modifiedNs, readAt);
        changed = changed || known == m_orders.constEnd() || known->json != order.json
                  || known->timeKey != order.timeKey;
        orders.insert(name, order);
    }
    changed = changed || orders.size() != m_orders.size();
    m_orders = orders;
    if (changed)
        m_json = listing();
    return m_json;
}

VelaFinishedOrders::Order VelaFinishedOrders::read(const QFileInfo& folder, qint64 inode, qint64 modifiedNs,
                                                   qint64 readAt)
{
    // Local times cost a time zone lookup each: the one of the folder serves both.
    const QDateTime modified = folder.lastModified();
    return {inode,
            modifiedNs,
            modifiedNs / 1000000 >= readAt - timestampTickMs,
            VelaQueueFolders::timeKey(modified),
            folder.fileName(),
            elementJson(describe(folder, modified))};
}

QVariantMap VelaFinishedOrders::describe(const QFileInfo& folder, const QDateTime& modified)
{
    return QVariantMap {{"name", folder.baseName()},
                        {"date", modified.toString(Qt::ISODate)},
                        {"state", folder.suffix()},
                        {"images", pictureNames(folder.filePath())}};
}

// The element as the writer indents it inside an array: the array of it alone without its
// brackets.
QByteArray VelaFinishedOrders::elementJson(const QVariantMap& order)
{
    const QByteArray array = VelaJsonWriter::writeVariant(QVariantList {order});
    return array.mid(2, array.size() - 5);
}

// Newest first, equal times by name, as QDir sorts by time.
QByteArray VelaFinishedOrders::listing() const
{
    QVector<const Order*> sorted;
    sorted.reserve(m_orders.size());
    for (const Order& order : m_orders)
        sorted.append(&order);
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
    QDir folder(folderPath(queueDirectory, id));
    return !folder.exists() || folder.removeRecursively();
}

QStringList VelaFinishedOrders::files(const QString& queueDirectory, const QString& id)
{
    QStringList paths;
    const QFileInfoList entries =
        QDir(folderPath(queueDirectory, id)).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        paths.append(entry.filePath());
    return paths;
}

QString VelaFinishedOrders::folderPath(const QString& queueDirectory, const QString& id)
{
    return queueDirectory + QDir::separator() + id + '.' + finishedSuffix;
}
