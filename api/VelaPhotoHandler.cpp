#include "VelaPhotoHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaJsonBody.h"
#include "VelaMultipartParser.h"
#include "VelaRequestSession.h"
#include "VelaSessionList.h"
#include "VelaSheetImage.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QtDebug>

namespace {

const QStringList acceptedFileTypes {"image/jpeg", "image/png", "image/svg+xml"};

bool tooLarge(const QSize& size)
{
    return size.isValid() && qint64(size.width()) * qint64(size.height()) > VelaSheetImage::maximumPixels;
}

// Reads only the picture's header; outlines are never rasterised, so they are not measured.
bool announcesTooManyPixels(QImageReader& reader)
{
    const QByteArray format = reader.format();
    return format != "svg" && format != "svgz" && tooLarge(reader.size());
}

bool announcesTooManyPixels(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return announcesTooManyPixels(reader);
}

bool fileAnnouncesTooManyPixels(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QImageReader reader(path);
    return announcesTooManyPixels(reader);
}

// The preview's parameters, read from the raw path as sent (no percent-decoding).
QMap<QString, QString> previewParameters(const QString& rawPath)
{
    QMap<QString, QString> parameters;
    const QString query = rawPath.mid(rawPath.lastIndexOf('?') + 1);
    for (const QString& piece : query.split('&')) {
        const QStringList fields = piece.split('=');
        parameters.insert(fields.value(0), fields.value(1));
    }
    return parameters;
}

QString lastSegment(const QString& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

VelaPhotoHandler::VelaPhotoHandler(VelaSessionList& sessions)
    : m_sessions(sessions)
{
}

QByteArray VelaPhotoHandler::photos(const QHttpRequestHeader& header, QIODevice* body)
{
    const QString method = header.method();
    if (method == "POST" || method == "PUT")
        return upload(header, body);
    if (method == "GET")
        return preview(header);
    if (method == "DELETE")
        return remove(header);
    return VelaApiResponse::wrongMethod(header);
}

QByteArray VelaPhotoHandler::upload(const QHttpRequestHeader& header, QIODevice* body)
{
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    session->touch();
    const QByteArray data = body->readAll();

    QString fileName;
    QString contentType;
    QByteArray fileData;
    if (header.contentType() == "multipart/form-data") {
        const VelaMultipartParser::Part part = VelaMultipartParser::parse(header, data).value("file");
        fileName = QString::fromUtf8(part.value("filename"));
        contentType = QString::fromUtf8(part.value("Content-Type"));
        fileData = part.value("body");
    } else {
        contentType = header.contentType();
        if (!acceptedFileTypes.contains(contentType))
            return VelaApiResponse::wrongMethod(header);
        fileName = lastSegment(header.path());
        fileData = data;
    }

    if (!VelaFileName::isPlain(fileName) || fileData.isEmpty() || !acceptedFileTypes.contains(contentType)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') Bad file '%s' (%s) %d", qUtf8Printable(header.path()),
                  qUtf8Printable(fileName), qUtf8Printable(contentType), int(fileData.size()));
        return VelaApiResponse::error(VelaApiError::BadFile);
    }
    if (announcesTooManyPixels(fileData)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') '%s' announces more than %lld pixels",
                  qUtf8Printable(header.path()), qUtf8Printable(fileName), VelaSheetImage::maximumPixels);
        return VelaApiResponse::error(VelaApiError::BadFile);
    }
    qCDebug(velaApi, "Filesize: '%s' (%s) %d", qUtf8Printable(fileName), qUtf8Printable(contentType), int(fileData.size()));
    if (!session->storeFile(fileName, fileData))
        return VelaApiResponse::error(VelaApiError::FileNotStored);
    return VelaApiResponse::json(QJsonDocument(QJsonObject {{"fileName", fileName}, {"fileSize", fileData.size()}}));
}

QByteArray VelaPhotoHandler::preview(const QHttpRequestHeader& header)
{
    const QString rawPath = header.path();
    const QMap<QString, QString> parameters = previewParameters(rawPath);
    const VelaRequestSession session(m_sessions, parameters.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    session->touch();

    // Cut at the query first, so that a "/" inside a parameter cannot pose as the file name.
    const int queryAt = rawPath.indexOf('?');
    const QString fileName = lastSegment(queryAt < 0 ? rawPath : rawPath.left(queryAt));
    const QString imageFile =
        VelaFileName::isPlain(fileName) ? session->sessionPath() + QDir::separator() + fileName : QString();
    QString cutMode = parameters.value("cutMode");
    if (cutMode.isEmpty())
        cutMode = "svg";
    const QString cutFile = previewCutFile(*session, imageFile, cutMode);
    const int cutIncrease = parameters.value("cutIncrease").toInt();
    // The full sheet raster where the client gives no size.
    int width = parameters.value("width").toInt();
    int height = parameters.value("height").toInt();
    if (width < 1)
        width = VelaSheetImage::printSize().width();
    if (height < 1)
        height = VelaSheetImage::printSize().height();

    if (tooLarge(QSize(width, height)) || fileAnnouncesTooManyPixels(imageFile)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') preview of more than %lld pixels refused",
                  qUtf8Printable(rawPath), VelaSheetImage::maximumPixels);
        return VelaApiResponse::error(VelaApiError::BadFile);
    }
    const QImage image = VelaSheetImage::createPreview(imageFile, cutFile, cutMode, cutIncrease, QSize(width, height));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.isNull())
        image.save(&png, "PNG");
    return VelaApiResponse::make(png.data(), 200, "image/png");
}

QString VelaPhotoHandler::previewCutFile(const VelaRovaSession& session, const QString& imageFile,
                                         const QString& cutMode)
{
    if (!cutMode.contains("svg"))
        return imageFile;
    if (VelaFileName::isPlain(cutMode)) {
        const QString sessionFile = session.sessionPath() + QDir::separator() + cutMode;
        if (QFileInfo(sessionFile).isFile())
            return sessionFile;
        const QString templateFile = ":/templates/" + cutMode;
        if (QFileInfo(templateFile).isFile())
            return templateFile;
    }
    const QStringList outlines =
        QDir(session.sessionPath()).entryList({"*.svg"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (!outlines.isEmpty())
        return session.sessionPath() + QDir::separator() + outlines.first();
    return imageFile;
}

QByteArray VelaPhotoHandler::remove(const QHttpRequestHeader& header)
{
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    const QString fileName = lastSegment(header.path());
    if (VelaFileName::isPlain(fileName))
        session->removeFile(fileName);
    return VelaApiResponse::noContent();
}

QByteArray VelaPhotoHandler::orders(const QHttpRequestHeader& header, QIODevice* body)
{
    if (header.method() != "POST")
        return VelaApiResponse::wrongMethod(header);
    VelaRequestSession session(m_sessions, header.value("rovaId"));
    if (!session)
        return VelaRequestSession::refusal();
    session->touch();

    const VelaJsonBody json(body);
    if (!json)
        return json.refusal();
    const QJsonDocument& document = json.document();
    const QVariantList order =
        document.isArray() ? document.array().toVariantList() : QVariantList {document.object().toVariantMap()};
    // A client must never be told an order was taken that is not on disk and in the queue; the
    // session stays, so it may send the order again.
    if (!session->setOrder(order))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    VelaRovaSession* const ordered = session.get();
    session.release();
    if (!m_sessions.enqueue(ordered))
        return VelaApiResponse::error(VelaApiError::BadOrder);
    return VelaApiResponse::json(document);
}
