#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// The queue directory as the queue works it: which order folder comes next, how many wait and
// since when, retiring a finished order's folder, sweeping finished folders past their retention,
// and the session folders a stopped service left behind. Only the file system; no event loop.
class VelaQueueDirectory
{
public:
    explicit VelaQueueDirectory(const QString& directory);

    QString folder(const QString& order) const;
    // The order to take up next, skipping those named: one begun before (its progress file makes
    // its folder look newer than it is) first, else the oldest pending one; empty when none
    // waits. One that waited longer than the retention is taken up all the same, with a warning.
    QString nextOrder(const QStringList& skip, int retentionHours) const;
    // Deletes the finished folders older than the retention; an order not executed yet stays
    // however long it waited.
    void sweepExpired(int retentionHours) const;
    // Renames the order's folder ".done", else removes it; false when it could do neither.
    bool retire(const QString& order) const;

    // The orders not finished, but those named: those the queue may take up, those held, and
    // when the oldest it may take up arrived (seconds since 1970, 0 when none waits).
    struct Waiting
    {
        int pending = 0;
        int held = 0;
        double oldestArrival = 0;
    };
    Waiting waiting(const QStringList& skip) const;

    // When the order in folder arrived: its order file is written once, when it is accepted;
    // 0 when not known.
    static double arrivalSeconds(const QString& folder);
    // Whether a folder last modified at modified is older than the retention at now.
    static bool isPastRetention(const QDateTime& modified, const QDateTime& now, qint64 retentionMs);
    // Removes the session folders of the session directory (and nothing else found there).
    static void removeStaleSessions(const QString& sessionDirectory);

private:
    QString begunOrder(const QStringList& names, const QStringList& skip) const;
    void warnIfOverdue(const QString& name, int retentionHours) const;

    QString m_directory;
};
