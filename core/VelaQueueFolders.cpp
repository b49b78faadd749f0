#include "VelaQueueFolders.h"

#include "VelaOrderFolder.h"

#include "VelaFileName.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

VelaQueueFolders::VelaQueueFolders(const QString& directory)
    : m_directory(directory)
{
}

namespace {

// A link where an order could stand is told of once, not at every look at the queue.
void reportLink(const QString& directory, const QString& name)
{
    static QMutex lock;
    static QSet<QString> reported;
    const QString path = directory + QLatin1Char('/') + name;
    QMutexLocker locker(&lock);
    if (reported.contains(path))
        return;
    if (reported.size() >= 1024)
        reported.clear();
    reported.insert(path);
    qWarning("VelaQueueFolders: '%s' is a symbolic link, not an order; left alone", qUtf8Printable(path));
}

} // namespace

// The directory's own entries tell which are folders; a symbolic link is never followed, and only
// names the service gives its orders count. Folders of other names are left alone: the queue
// neither takes them as orders nor sweeps them.
QStringList VelaQueueFolders::names() const
{
    QStringList names;
    DIR* directory = ::opendir(QFile::encodeName(m_directory).constData());
    if (!directory)
        return names;
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!VelaFileName::isOrderFolderName(name))
            continue;
        struct stat info;
        const bool folder = entry->d_type == DT_DIR
            || (entry->d_type == DT_UNKNOWN
                && ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(info.st_mode));
        if (folder)
            names.append(name);
        else if (entry->d_type == DT_LNK)
            reportLink(m_directory, name);
    }
    ::closedir(directory);
    return names;
}

// Looked at relative to the open directory: no walk along the whole path for every folder.
QVector<VelaQueueFolders::Entry> VelaQueueFolders::finished() const
{
    QVector<Entry> entries;
    DIR* directory = ::opendir(QFile::encodeName(m_directory).constData());
    if (!directory)
        return entries;
    static const QByteArray finishedEnding = QByteArrayLiteral(".done");
    while (const dirent* entry = ::readdir(directory)) {
        const QByteArray name = QByteArray::fromRawData(entry->d_name, int(qstrlen(entry->d_name)));
        struct stat info;
        if (name.startsWith('.') || !name.endsWith(finishedEnding)
            || !VelaFileName::isOrderFolderName(QFile::decodeName(name))
            || ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            continue;
        entries.append({QFile::decodeName(name), qint64(info.st_ino),
                        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec});
    }
    ::closedir(directory);
    return entries;
}

bool VelaQueueFolders::isFinished(const QString& name)
{
    return name.endsWith(QLatin1String(".done"));
}

QString VelaQueueFolders::oldestPending(const QStringList& skip) const
{
    QStringList pending = names();
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&](const QString& name) {
                                     return isFinished(name) || skip.contains(name)
                                         || VelaOrderFolder(m_directory + QLatin1Char('/') + name).isHeld();
                                 }),
                  pending.end());
    const QVector<Folder> folders = sortedOldestFirst(pending);
    return folders.isEmpty() ? QString() : folders.constFirst().name;
}

QStringList VelaQueueFolders::pendingOldestFirst() const
{
    QStringList pending = names();
    pending.erase(std::remove_if(pending.begin(), pending.end(), &VelaQueueFolders::isFinished), pending.end());
    QStringList sorted;
    for (const Folder& folder : sortedOldestFirst(pending))
        sorted.append(folder.name);
    return sorted;
}

QStringList VelaQueueFolders::expired(const QDateTime& now, qint64 retentionMs) const
{
    QStringList finished = names();
    finished.erase(
        std::remove_if(finished.begin(), finished.end(), [](const QString& name) { return !isFinished(name); }),
        finished.end());
    QStringList old;
    for (const Folder& folder : sortedOldestFirst(finished)) {
        if (folder.modified.msecsTo(now) > retentionMs)
            old.append(folder.name);
    }
    return old;
}

// The local time read as UTC spares the time zone lookups in every comparison.
qint64 VelaQueueFolders::timeKey(QDateTime modified)
{
    modified.setTimeSpec(Qt::UTC);
    return modified.toMSecsSinceEpoch();
}

// Each folder's time is read once: every local time costs a time zone lookup.
QVector<VelaQueueFolders::Folder> VelaQueueFolders::sortedOldestFirst(const QStringList& names) const
{
    QVector<Folder> folders;
    folders.reserve(names.size());
    for (const QString& name : names) {
        // A folder may go while the queue is read.
        const QFileInfo folder(m_directory + QLatin1Char('/') + name);
        if (!folder.exists())
            continue;
        const QDateTime modified = folder.lastModified();
        folders.append({name, modified, timeKey(modified)});
    }
    std::sort(folders.begin(), folders.end(),
              [](const Folder& a, const Folder& b) { return a.key != b.key ? a.key < b.key : a.name > b.name; });
    return folders;
}
