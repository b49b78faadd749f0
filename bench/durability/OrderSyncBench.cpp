// Times what one order costs on disk, as the API stores it: an uploaded picture written into a
// session folder, "order.json" beside it, and the folder moved into the queue. Once with the syncs
// the service makes before it answers (the picture's data, "order.json"'s data, the session folder,
// the moved folder and the queue) and once with none, alternating, in the same directory.
// Usage: vela-bench-ordersync DIRECTORY ORDERS PICTURE_BYTES
#include "VelaDurable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool writeFile(const QString& path, const QByteArray& data, bool synced)
{
    if (synced) {
        // As the API writes "order.json": QSaveFile syncs the data before it names the file.
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool storeOrder(const QString& root, int number, const QByteArray& picture, bool synced)
{
    const QString id = QString("order-%1-%2").arg(number).arg(synced ? "synced" : "plain");
    const QString session = root + "/sessions/" + id;
    const QString queued = root + "/queue/" + id;
    QDir().mkpath(session);
    const QString upload = session + "/.upload.part";
    QFile file(upload);
    if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size())
        return false;
    file.close();
    if (synced && !VelaDurable::syncFile(upload))
        return false;
    QFile::rename(upload, session + "/photo.jpg");
    if (!writeFile(session + "/order.json", R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "photo.jpg"}]}])",
                   synced))
        return false;
    if (synced && !VelaDurable::syncDirectory(session))
        return false;
    if (!QDir().rename(session, queued))
        return false;
    return !synced || (VelaDurable::syncDirectory(queued) && VelaDurable::syncDirectory(root + "/queue"));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: vela-bench-ordersync DIRECTORY ORDERS PICTURE_BYTES\n");
        return 2;
    }
    const QString root = arguments.at(1);
    const int orders = std::max(1, arguments.at(2).toInt());
    QByteArray picture(std::max(1, arguments.at(3).toInt()), Qt::Uninitialized);
    for (char& byte : picture)
        byte = char(QRandomGenerator::global()->generate());
    QDir().mkpath(root + "/sessions");
    QDir().mkpath(root + "/queue");

    std::vector<double> synced;
    std::vector<double> plain;
    for (int i = 0; i < orders; ++i) {
        for (const bool sync : {true, false}) {
            QElapsedTimer timer;
            timer.start();
            if (!storeOrder(root, i, picture, sync)) {
                std::fprintf(stderr, "vela-bench-ordersync: an order could not be stored in %s\n", qPrintable(root));
                return 1;
            }
            (sync ? synced : plain).push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    const double withSyncs = median(synced);
    const double without = median(plain);
    std::printf("%8d bytes: with syncs %8.2f ms, without %8.2f ms per order (ratio %.1f; the syncs cost %.2f ms)\n",
                int(picture.size()), withSyncs, without, withSyncs / without, withSyncs - without);
    return 0;
}
