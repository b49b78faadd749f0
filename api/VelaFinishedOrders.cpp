#include "VelaFinishedOrders.h"

#include "VelaJsonWriter.h"
#include "VelaQueueFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <algorithm>

#include <sys/stat.h>

namespace {

const char* const finishedSuffix = "done";
// File systems stamp changes with a coarse clock: two changes within one tick leave the same
// modification time. A directory changed this recently is read again at the next request.
constexpr qint64 timestampTickMs = 2000;

QStringList pictureNames(const QString& folder)
{
    return QDir(folder).entryList({"*.jpeg", "*.jpg", "*.png"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

} // namespace

bool VelaFinishedOrders::DirectoryState::operator==(const DirectoryState& other) const
{
    return device == other.device && inode == other.inode && modifiedNs == other.modifiedNs;
}

QByteArray VelaFinishedOrders::listJson(const QString& queueDirectory)
{
    const DirectoryState state = stateOf(queueDirectory);
    if (queueDirectory != m_directory || !(state == m_state) || m_mayHaveChanged)
        reread(queueDirectory, state);
    return m_json;
}

VelaFinishedOrders::DirectoryState VelaFinishedOrders::stateOf(const QString& directory)
{
    struct stat info;
    if (::stat(QFile::encodeName(directory).constData(), &info) != 0)
        return DirectoryState();
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

// Folders seen before keep what was read of them; only new ones are read.
void VelaFinishedOrders::reread(const QString& queueDirectory, const DirectoryState& state)
{
    if (queueDirectory != m_directory)
        m_orders.clear();
    const qint64 readAt = QDateTime::currentMSecsSinceEpoch();
    QHash<QString, Order> orders;
    for (const QString& name : VelaQueueFolders(queueDirectory).names()) {
        if (!VelaQueueFolders::isFinished(name))
            continue;
        const auto known = m_orders.constFind(name);
        if (known != m_orders.constEnd()) {
            orders.insert(name, *known);
            continue;
        }
        const QFileInfo folder(queueDirectory + QLatin1Char('/') + name);
        if (!folder.isDir())
            continue;
        // Local times cost a time zone lookup each: the one of the folder serves both.
        const QDateTime modified = folder.lastModified();
        orders.insert(name, {VelaQueueFolders::timeKey(modified), name, elementJson(describe(folder, modified))});
    }

    // Newest first, equal times by name, as QDir sorts by time.
    QVector<const Order*> sorted;
    sorted.reserve(orders.size());
    for (const Order& order : qAsConst(orders))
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

    m_json = json;
    m_orders = orders;
    m_directory = queueDirectory;
    m_state = state;
    m_mayHaveChanged = state.modifiedNs < 0 || state.modifiedNs / 1000000 >= readAt - timestampTickMs;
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

bool VelaFinishedOrders::remove(const QString& queueDirectory, const QString& id)
{
    m_mayHaveChanged = true;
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
