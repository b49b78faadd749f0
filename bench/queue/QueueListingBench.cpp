// Times the two ways of finding the queue's next order in one directory: listing every folder
// with its modification time, sorted oldest first, and checking each against the retention (as
// the queue did at every check); and VelaQueueFolders, which reads the pending folders only, with
// its retention sweep on its own, as the queue runs it on its timer.
// Usage: vela-bench-queuelisting DIRECTORY RUNS
#include "VelaQueueFolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr qint64 retentionMs = 168 * 3600000LL;

QString listEveryFolder(const QString& directory)
{
    const QFileInfoList folders =
        QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    const QDateTime now = QDateTime::currentDateTime();
    QString chosen;
    int old = 0;
    for (const QFileInfo& folder : folders) {
        if (chosen.isEmpty() && !VelaQueueFolders::isFinished(folder.fileName()))
            chosen = folder.fileName();
        else if (folder.lastModified().msecsTo(now) > retentionMs)
            ++old;
    }
    return chosen + QString(old, QLatin1Char('!'));
}

double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: vela-bench-queuelisting DIRECTORY RUNS\n");
        return 2;
    }
    const QString directory = arguments.at(1);
    const int runs = std::max(1, arguments.at(2).toInt());
    const VelaQueueFolders folders(directory);
    if (listEveryFolder(directory) != folders.oldestPending()) {
        std::fprintf(stderr, "vela-bench-queuelisting: the two ways choose different orders\n");
        return 1;
    }
    QString chosen;
    const double everyFolder = medianMs(runs, [&] { chosen = listEveryFolder(directory); });
    const double pendingOnly = medianMs(runs, [&] { chosen = folders.oldestPending(); });
    const double sweep = medianMs(runs, [&] { folders.expired(QDateTime::currentDateTime(), retentionMs); });
    std::printf("%6d folders: every folder listed %9.2f ms, pending only %7.2f ms (ratio %.3f); "
                "retention sweep %8.2f ms\n",
                int(folders.names().size()), everyFolder, pendingOnly, pendingOnly / everyFolder, sweep);
    return 0;
}
