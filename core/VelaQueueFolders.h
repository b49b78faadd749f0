#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// The order folders of the queue directory, found without reading every folder: the names come
// from the directory alone, and only the folders asked about are read for their modification
// time. Folders go in the order of a listing of the directory sorted by time (QDir::Time): by the
// local wall-clock time of their last modification in milliseconds, equal times by name.
class VelaQueueFolders
{
public:
    explicit VelaQueueFolders(const QString& directory);

    // A finished folder as the directory's entry tells of it.
    struct Entry
    {
        QString name;
        qint64 inode;
        qint64 modifiedNs;
    };

    // The names of the order folders (session ids, finished or not), in no particular order;
    // folders of other names and symbolic links are not the queue's.
    QStringList names() const;
    // The finished folders among them, each looked at where the directory names it; nothing
    // inside a folder is read.
    QVector<Entry> finished() const;
    // Finished orders end with ".done"; every other folder waits to be executed.
    static bool isFinished(const QString& name);
    // The folder of the oldest order not yet finished, of equal times the one with the later
    // name, as QDir::Time | QDir::Reversed lists them first; empty when none waits. Reads the
    // pending folders only; skip names folders already taken up. An order the operator holds
    // does not wait to be executed.
    QString oldestPending(const QStringList& skip = QStringList()) const;
    // Every folder not yet finished, held ones too, in that order.
    QStringList pendingOldestFirst() const;
    // Every finished folder last modified more than retentionMs before now, oldest first.
    QStringList expired(const QDateTime& now, qint64 retentionMs) const;
    // What QDir compares when it sorts by time, from a folder's last modification.
    static qint64 timeKey(QDateTime modified);

private:
    struct Folder
    {
        QString name;
        QDateTime modified;
        qint64 key;
    };

    QVector<Folder> sortedOldestFirst(const QStringList& names) const;

    QString m_directory;
};
