/*
 * Answers a request for one picture of a finished order. The path, the folder, the order's own
 * list of files and the picture's content are tested in turn, and a failure in any of them gives
 * the same NotFound answer. A file that cannot be read comes back as empty bytes, which need no
 * handling of their own: an empty order.json lists no files, and empty content has no picture
 * type.
 */
#include "VelaOrderPictures.h"

#include "QHttpRequestHeader.h"
#include "QHttpResponseHeader.h"
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaOwnFolder.h"
#include "VelaPictureFormat.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

const QString prefix = QStringLiteral("/queue/");
const QString finished = QStringLiteral(".done");
// Larger files are no thumbnails of a kiosk order: uploads are capped well below this.
constexpr qint64 maximumPictureBytes = qint64(64) * 1024 * 1024;

QByteArray notFound(const QString& path)
{
    return VelaApiResponse::error(VelaApiError::NotFound, path);
}

QByteArray readOwnFile(const QString& path, qint64 limit)
{
    if (!VelaOwnFolder::isFile(path))
        return QByteArray();
    QFile file(path);
    // The size is compared before readAll, so a file over the limit is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return QByteArray();
    return file.readAll();
}

QString verifiedType(const QByteArray& content)
{
    QBuffer buffer;
    // QBuffer takes new data only while closed, so this comes before open. The reader sees bytes
    // without a file name, so an extension cannot influence the format.
    buffer.setData(content);
    buffer.open(QIODevice::ReadOnly);
    return VelaPictureFormat::contentType(QString::fromLatin1(QImageReader(&buffer).format()));
}

} // namespace

bool VelaOrderPictures::isPicturePath(const QString& path)
{
    return path.startsWith(prefix);
}

QStringList VelaOrderPictures::orderedFiles(const QByteArray& orderJson)
{
    QStringList files;
    // The order is an array of products, each an object whose values are arrays of entries. Text
    // that does not parse, or a value of another type, yields an empty container and adds no
    // files.
    for (const auto& product : QJsonDocument::fromJson(orderJson).array()) {
        const QJsonObject map = product.toObject();
        for (const QJsonValue& entries : map) {
            for (const auto& entry : entries.toArray()) {
                const QString file = entry.toObject().value(QStringLiteral("file")).toString();
                if (!file.isEmpty())
                    files.append(file);
            }
        }
    }
    return files;
}

QByteArray VelaOrderPictures::respond(const QHttpRequestHeader& header, const QString& queueDirectory)
{
    if (header.method() != QLatin1String("GET"))
        return VelaApiResponse::wrongMethod(header);
    // Decoding comes before the split, so an encoded slash counts as a separator:
    // "/queue/17.done/a%2Fb.png" falls into three parts and is refused.
    const QString path = QUrl(header.path(), QUrl::TolerantMode).path(QUrl::FullyDecoded);
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'));
    if (parts.size() != 2 || !parts.first().endsWith(finished) || !VelaFileName::isOrderFolderName(parts.first())
        || !VelaFileName::isPlain(parts.last()))
        return notFound(header.path());
    const QString folder = queueDirectory + QLatin1Char('/') + parts.first();
    if (!VelaOwnFolder::isFolder(folder))
        return notFound(header.path());
    // An order.json of more than 1 MiB reads as empty, and then none of its pictures is served.
    const QStringList listed = orderedFiles(readOwnFile(folder + QStringLiteral("/order.json"), qint64(1024) * 1024));
    if (!listed.contains(parts.last()))
        return notFound(header.path());
    const QByteArray content = readOwnFile(folder + QLatin1Char('/') + parts.last(), maximumPictureBytes);
    const QString type = verifiedType(content);
    if (type.isEmpty())
        return notFound(header.path());

    QHttpResponseHeader response(200, QStringLiteral("OK"), 1, 1);
    response.setValue(QStringLiteral("Content-Type"), type);
    response.setContentLength(uint(content.size()));
    response.setValue(QStringLiteral("X-Content-Type-Options"), QStringLiteral("nosniff"));
    response.setValue(QStringLiteral("Content-Security-Policy"), QStringLiteral("sandbox"));
    response.setValue(QStringLiteral("Cache-Control"), QStringLiteral("private, no-store"));
    // The content is appended as raw bytes, since a detour through QString would alter binary
    // data.
    return response.toString().toUtf8() + content;
}
