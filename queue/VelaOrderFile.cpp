/*
 * Turns the JSON of an order into the list of stickers to print and cut. The text is parsed into
 * product maps, the sticker products are picked out of them, and the entries of each are folded in
 * sequence into one job of picture, outline and quantity. Nothing is kept between calls. File
 * names come from the order itself and are checked before a path is built from them.
 */
#include "VelaOrderFile.h"

#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
#include "VelaOwnFolder.h"
#include "VelaPictureFormat.h"
#include "VelaProduct.h"
#include "VelaQueueLog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QVariantMap>

const QString VelaOrderFile::fileName = QStringLiteral("order.json");

namespace {

// The folder's own outline of that name, else the built-in template, else the unchanged one.
QString svgCutFile(const QString& folder, const QString& cutMode, const QString& current)
{
    if (!VelaFileName::isPlain(cutMode))
        return current;
    const QString own = folder + QLatin1Char('/') + cutMode;
    if (VelaOwnFolder::isFile(own))
        return own;
    const QString builtIn = QStringLiteral(":/templates/") + cutMode;
    if (QFile::exists(builtIn))
        return builtIn;
    return current;
}

// All entries fill the same job, so their sequence matters. When a picture's mode is neither
// traced nor contains ".svg", it keeps the outline of an SVG entry before it; an SVG entry after
// the picture replaces whatever outline was chosen. Without a usable picture the quantity stays 0.
StickerJob stickerJob(const QVariantList& entries, const QString& folder, int defaultCutIncrease)
{
    StickerJob job;
    job.cutIncrease = defaultCutIncrease;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        // Mode and increase are taken even from an entry skipped below, so the job ends with those
        // of its last entry.
        job.cutMode = entry.value(QStringLiteral("cutMode"), QStringLiteral("svg")).toString();
        job.cutIncrease = entry.value(QStringLiteral("cutIncrease"), defaultCutIncrease).toInt();
        const QString file = entry.value(QStringLiteral("file")).toString();
        const bool image = VelaPictureFormat::isPictureName(file);
        if (!image && !file.toLower().endsWith(QLatin1String("svg")))
            continue;
        // Names taken from an order must stay inside the order's folder.
        if (!VelaFileName::isPlain(file)) {
            qCWarning(velaQueue, "CutterQueue: file '%s' of the order in '%s' ignored: not a plain file name",
                      qUtf8Printable(file), qUtf8Printable(folder));
            continue;
        }
        const QString path = folder + QLatin1Char('/') + file;
        if (QFileInfo(path).isSymLink()) {
            qCWarning(velaQueue, "CutterQueue: file '%s' of the order in '%s' ignored: a symbolic link",
                      qUtf8Printable(file), qUtf8Printable(folder));
            continue;
        }
        if (!image) {
            job.cutFile = path;
            continue;
        }
        job.imageFile = path;
        // A missing "qty" means one copy, while text that is no number gives 0.
        job.quantity = entry.value(QStringLiteral("qty"), 1).toInt();
        if (KAV_StickerCutPath::isTracedCutMode(job.cutMode))
            job.cutFile = path;
        else if (job.cutMode.contains(QLatin1String(".svg")))
            job.cutFile = svgCutFile(folder, job.cutMode, job.cutFile);
    }
    return job;
}

} // namespace

QVariantList VelaOrderFile::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantList();
    return parse(file.readAll());
}

QVariantList VelaOrderFile::parse(const QByteArray& text)
{
    const QVariant order = QJsonDocument::fromJson(text).toVariant();
    const QVariantList products = order.toList();
    // An empty list here means a single object, an empty array or broken JSON; the last two become
    // one empty map, which yields no job.
    if (!products.isEmpty())
        return products;
    return QVariantList{order.toMap()};
}

QList<StickerJob> VelaOrderFile::stickerJobs(const QVariantList& products, const QString& folder,
                                             int defaultCutIncrease)
{
    QList<StickerJob> jobs;
    for (const QVariant& product : products) {
        const QVariantMap entries = product.toMap();
        // The map is sorted by key, so the jobs of one product map follow the key order and not
        // that of the file.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            qCDebug(velaQueue, "PRODUCT: %s", qUtf8Printable(it.key()));
            if (VelaProduct::isSticker(it.key()))
                jobs.append(stickerJob(it.value().toList(), folder, defaultCutIncrease));
        }
    }
    return jobs;
}

QList<StickerJob> VelaOrderFile::jobsOf(const QString& folder, int defaultCutIncrease)
{
    return stickerJobs(read(folder + QLatin1Char('/') + fileName), folder, defaultCutIncrease);
}
