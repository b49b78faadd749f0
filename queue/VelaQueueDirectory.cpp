/*
 * Reads and changes the order folders under one directory, keeping no state but its path, so each
 * answer reflects the disk at the time of the call. retire() marks an order as finished by
 * renaming its folder; begunOrder() and waiting() pass over finished folders, and sweepExpired()
 * deletes them later. nextOrder() looks for a begun order first and turns to the oldest pending
 * one only when there is none.
 */
#include "VelaQueueDirectory.h"

#include "VelaDurable.h"
#include "VelaFileName.h"
#include "VelaOrderFile.h"
#include "VelaOrderFolder.h"
#include "VelaOrderProgress.h"
#include "VelaOwnFolder.h"
#include "VelaQueueFolders.h"
#include "VelaQueueLog.h"

#include <QDir>
#include <QFileInfo>

namespace {
constexpr qint64 msPerHour = 3600000;
}

VelaQueueDirectory::VelaQueueDirectory(const QString& directory)
    : m_directory(directory)
{
}

QString VelaQueueDirectory::folder(const QString& order) const
{
    return m_directory + QLatin1Char('/') + order;
}

QString VelaQueueDirectory::nextOrder(const QStringList& skip, int retentionHours) const
{
    const VelaQueueFolders folders(m_directory);
    QString chosen = begunOrder(folders.names(), skip);
    if (chosen.isEmpty())
        chosen = folders.oldestPending(skip);
    if (!chosen.isEmpty())
        warnIfOverdue(chosen, retentionHours);
    return chosen;
}

QString VelaQueueDirectory::begunOrder(const QStringList& names, const QStringList& skip) const
{
    QStringList sorted = names;
    // Sorted so that the choice among several begun orders does not depend on how the folders were
    // listed. The comparison is by text: "10" comes before "9".
    sorted.sort();
    for (const QString& name : qAsConst(sorted)) {
        // The progress file is what marks an order as begun. A held order is passed over even when
        // it was begun.
        if (!VelaQueueFolders::isFinished(name) && !skip.contains(name)
            && QFileInfo(folder(name) + QLatin1Char('/') + VelaOrderProgress::fileName).isFile()
            && !VelaOrderFolder(folder(name)).isHeld())
            return name;
    }
    return QString();
}

void VelaQueueDirectory::warnIfOverdue(const QString& name, int retentionHours) const
{
    const QDateTime modified = QFileInfo(folder(name)).lastModified();
    const QDateTime now = QDateTime::currentDateTime();
    // With a retention of 24 hours the limit is 24 * 3600000 = 86400000 ms. msPerHour is 64 bits
    // wide, so the product is too.
    if (isPastRetention(modified, now, retentionHours * msPerHour))
        qCWarning(velaQueue,
                  "CutterQueue: order %s waited %lld hours, longer than the retention of %d hours; "
                  "it is executed now",
                  qUtf8Printable(name), modified.msecsTo(now) / msPerHour, retentionHours);
}

void VelaQueueDirectory::sweepExpired(int retentionHours) const
{
    const qint64 retentionMs = qint64(retentionHours) * msPerHour;
    for (const QString& name : VelaQueueFolders(m_directory).expired(QDateTime::currentDateTime(), retentionMs)) {
        qCDebug(velaQueue, "Killing old order: %s", qUtf8Printable(name));
        VelaOwnFolder::remove(folder(name));
    }
}

bool VelaQueueDirectory::retire(const QString& order) const
{
    const QString path = folder(order);
    // The rename can fail, for example because the ".done" folder exists already. The order's
    // folder is then removed, so that the order is not taken up again.
    if (QDir().rename(path, path + QStringLiteral(".done"))) {
        // Else a power cut could bring the finished order back, to be printed again.
        VelaDurable::syncDirectory(m_directory);
        return true;
    }
    qCDebug(velaQueue, "Could not rename %s", qUtf8Printable(path));
    return VelaOwnFolder::remove(path);
}

VelaQueueDirectory::Waiting VelaQueueDirectory::waiting(const QStringList& skip) const
{
    Waiting waiting;
    for (const QString& name : VelaQueueFolders(m_directory).names()) {
        if (VelaQueueFolders::isFinished(name) || skip.contains(name))
            continue;
        if (VelaOrderFolder(folder(name)).isHeld()) {
            ++waiting.held;
            continue;
        }
        ++waiting.pending;
        const double arrived = arrivalSeconds(folder(name));
        // An oldestArrival of 0 means none found yet. An order whose own arrival is unknown (0)
        // still counts as pending but cannot become the oldest.
        if (arrived > 0 && (waiting.oldestArrival == 0 || arrived < waiting.oldestArrival))
            waiting.oldestArrival = arrived;
    }
    return waiting;
}

double VelaQueueDirectory::arrivalSeconds(const QString& folder)
{
    const QDateTime written = QFileInfo(folder + QLatin1Char('/') + VelaOrderFile::fileName).lastModified();
    return written.isValid() ? double(written.toMSecsSinceEpoch()) / 1000 : 0;
}

bool VelaQueueDirectory::isPastRetention(const QDateTime& modified, const QDateTime& now, qint64 retentionMs)
{
    // Strictly greater: a folder exactly as old as the retention is not past it, nor is one whose
    // time lies ahead of the clock, as its age is negative.
    return modified.msecsTo(now) > retentionMs;
}

void VelaQueueDirectory::removeStaleSessions(const QString& sessionDirectory)
{
    const QDir sessions(sessionDirectory);
    // Only folders the service could have made: whatever else the directory holds is not its own.
    const QStringList names = sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (VelaFileName::isSessionId(name))
            VelaOwnFolder::remove(sessions.filePath(name));
    }
}
