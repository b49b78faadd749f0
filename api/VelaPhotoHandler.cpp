#include "VelaPhotoHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaDurable.h"
#include "VelaFileName.h"
#include "VelaHttpLog.h"
#include "VelaMultipartParser.h"
#include "VelaPictureCheck.h"
#include "VelaPictureFormat.h"
#include "VelaPictureReader.h"
#include "VelaPreviewQuery.h"
#include "VelaRequestSession.h"
#include "VelaSessionList.h"
#include "VelaSheetImage.h"
#include "VelaWorkerPool.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QUuid>
#include <QtDebug>

namespace {

const QStringList& acceptedFileTypes()
{
    static const QStringList types = VelaPictureFormat::contentTypes() + QStringList{"image/svg+xml"};
    return types;
}

bool tooLarge(const QSize& size)
{
    return size.isValid() && qint64(size.width()) * qint64(size.height()) > VelaSheetImage::maximumPixels;
}

// Reads only the picture's header; outlines are never rasterised, so they are not measured, and
// no other format is decoded.
bool fileAnnouncesTooManyPixels(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    const VelaPictureReader reader(path);
    return reader.isAccepted() && tooLarge(reader.size());
}

QString lastSegment(const QString& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// What an upload's body turned out to be, found off the main thread.
struct Upload
{
    enum Outcome { Usable, UnsupportedType, BadFile, BadPicture, StorageFull, NotStoredWhole, NotPlaced, NoSession };

    Outcome outcome = Usable;
    QString file; // the written data, in the session folder
    QString fileName;
    QString contentType;
    qint64 size = 0;
    QString reason;
};

// A new file in folder for an upload's data, hidden and with a suffix no order names.
QString newUploadFile(const QString& folder)
{
    return folder + QDir::separator() + ".upload-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".part";
}

bool writeNewFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(data) == data.size() && file.flush();
}

// The file part of a multipart body becomes a file of its own beside the body.
Upload takeFilePart(const QString& bodyFile, const QString& headerType)
{
    Upload upload;
    QFile body(bodyFile);
    uchar* mapped = body.open(QIODevice::ReadOnly) && body.size() > 0 ? body.map(0, body.size()) : nullptr;
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(body.size())) : QByteArray();
    const VelaMultipartParser::Part part = VelaMultipartParser::parse(headerType, data).value("file");
    upload.fileName = QString::fromUtf8(part.value("filename"));
    upload.contentType = QString::fromUtf8(part.value("Content-Type"));
    const QByteArray content = part.value("body");
    upload.size = content.size();
    upload.file = newUploadFile(QFileInfo(bodyFile).path());
    if (!writeNewFile(upload.file, content))
        upload.outcome = Upload::StorageFull;
    body.close();
    QFile::remove(bodyFile);
    return upload;
}

// Pure: works on the files and texts it is given.
Upload examineUpload(const QString& bodyFile, const QString& headerType, const QString& rawPath)
{
    Upload upload;
    if (headerType.section(';', 0, 0).trimmed() == "multipart/form-data") {
        upload = takeFilePart(bodyFile, headerType);
    } else {
        upload.file = bodyFile;
        upload.contentType = headerType.section(';', 0, 0).trimmed();
        // A picture of a format not taken is told why; any other type is not served here at all.
        if (!acceptedFileTypes().contains(upload.contentType) && !upload.contentType.startsWith("image/"))
            upload.outcome = Upload::UnsupportedType;
        upload.fileName = lastSegment(rawPath);
        upload.size = QFileInfo(bodyFile).size();
    }
    if (upload.outcome == Upload::Usable
        && (!VelaFileName::isPlain(upload.fileName) || upload.size == 0 || upload.contentType.isEmpty()))
        upload.outcome = Upload::BadFile;
    if (upload.outcome == Upload::Usable && !acceptedFileTypes().contains(upload.contentType)) {
        upload.outcome = Upload::BadPicture;
        upload.reason = QString("'%1': not a supported picture format: %2 (supported: %3)")
                            .arg(upload.fileName, upload.contentType, acceptedFileTypes().join(", "));
    }
    if (upload.outcome == Upload::Usable) {
        const VelaPictureCheck::Result check = VelaPictureCheck::checkUpload(upload.file, upload.fileName);
        if (!check) {
            upload.outcome = Upload::BadPicture;
            upload.reason = check.reason;
        } else if (!VelaDurable::syncFile(upload.file)) {
            // Its name follows when the order is sent: the session folder is synced then.
            upload.outcome = Upload::StorageFull;
        }
    }
    if (upload.outcome != Upload::Usable)
        QFile::remove(upload.file);
    return upload;
}

// What an upload brings along to the worker, copied on the main thread.
struct UploadRequest
{
    QString sessionPath; // empty: the request names no session
    QString bodyFile;
    bool bodyStored = true;
    // The body, when it came in memory rather than in bodyFile.
    QByteArray body;
    QString headerType;
    QString rawPath;
};

// Off the main thread: writes, checks and names the upload in the session folder, where it
// replaces an earlier file of its name (whose blocks the file system frees right then), or
// removes what it was given.
Upload receiveUpload(UploadRequest request)
{
    Upload upload;
    if (request.sessionPath.isEmpty()) {
        QFile::remove(request.bodyFile);
        upload.outcome = Upload::NoSession;
        return upload;
    }
    if (request.bodyFile.isEmpty()) {
        request.bodyFile = newUploadFile(request.sessionPath);
        request.bodyStored = writeNewFile(request.bodyFile, request.body);
    }
    if (!request.bodyStored) {
        QFile::remove(request.bodyFile);
        upload.outcome = Upload::NotStoredWhole;
        return upload;
    }
    upload = examineUpload(request.bodyFile, request.headerType, request.rawPath);
    if (upload.outcome == Upload::Usable
        && !VelaRovaSession::adoptFile(request.sessionPath, upload.fileName, upload.file))
        upload.outcome = Upload::NotPlaced;
    return upload;
}

QByteArray uploadRefusal(const Upload& upload)
{
    switch (upload.outcome) {
    case Upload::BadFile:
        return VelaApiResponse::error(VelaApiError::BadFile);
    case Upload::BadPicture:
        return VelaApiResponse::error(VelaApiError::BadPicture, upload.reason);
    case Upload::StorageFull:
    case Upload::NotStoredWhole:
        return VelaApiResponse::error(VelaApiError::StorageFull);
    case Upload::NotPlaced:
        return VelaApiResponse::error(VelaApiError::FileNotStored);
    case Upload::NoSession:
        return VelaRequestSession::refusal();
    case Upload::UnsupportedType:
    case Upload::Usable:
        break;
    }
    return QByteArray();
}

// Back on the main thread: the answer, and the refusal's reason in the log.
QByteArray uploadAnswer(const Upload& upload, VelaSessionList& sessions, const QString& id, const QString& path,
                        const QByteArray& wrongMethod)
{
    switch (upload.outcome) {
    case Upload::Usable:
        break;
    case Upload::UnsupportedType:
        return wrongMethod;
    case Upload::NoSession:
        return uploadRefusal(upload);
    case Upload::NotStoredWhole:
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') the upload could not be stored whole",
                  qUtf8Printable(pathForLog(path)));
        return uploadRefusal(upload);
    case Upload::NotPlaced:
        qCWarning(velaApi, "VelaRovaSession::storeFile('%s', %lld bytes) failed!", qUtf8Printable(upload.fileName),
                  upload.size);
        return uploadRefusal(upload);
    case Upload::BadFile:
    case Upload::BadPicture:
    case Upload::StorageFull:
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') Bad file '%s' (%s) %lld %s",
                  qUtf8Printable(pathForLog(path)), qUtf8Printable(upload.fileName), qUtf8Printable(upload.contentType),
                  upload.size, qUtf8Printable(upload.reason));
        return uploadRefusal(upload);
    }
    // A session that went meanwhile took its folder along, the upload in it.
    const VelaRequestSession owner(sessions, id);
    if (!owner)
        return VelaRequestSession::refusal();
    qCDebug(velaApi, "Filesize: '%s' (%s) %lld", qUtf8Printable(upload.fileName), qUtf8Printable(upload.contentType),
            upload.size);
    qCDebug(velaApi, "VelaRovaSession::storeFile('%s', %lld bytes)", qUtf8Printable(upload.fileName), upload.size);
    return VelaApiResponse::json(QJsonDocument(QJsonObject{{"fileName", upload.fileName}, {"fileSize", upload.size}}));
}

// The preview as PNG bytes, or null bytes when it asks for too many pixels.
QByteArray renderPreview(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease,
                         const QSize& size)
{
    if (tooLarge(size) || fileAnnouncesTooManyPixels(imageFile))
        return QByteArray();
    const QImage image = VelaSheetImage::createPreview(imageFile, cutFile, cutMode, cutIncrease, size);
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.isNull())
        image.save(&png, "PNG");
    // Not null: an empty picture is still an answer.
    return png.data().isNull() ? QByteArray("") : png.data();
}

} // namespace

VelaPhotoHandler::VelaPhotoHandler(VelaSessionList& sessions, VelaWorkerPool& pool)
    : m_sessions(sessions)
    , m_pool(pool)
{
}

QString VelaPhotoHandler::uploadFile(const VelaRovaSession& session)
{
    return newUploadFile(session.sessionPath());
}

QFuture<QByteArray> VelaPhotoHandler::photos(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const QString method = header.method();
    if (method == "POST" || method == "PUT")
        return upload(request);
    if (method == "GET")
        return preview(header);
    if (method == "DELETE")
        return VelaApiDispatcher::answerNow(remove(header));
    return VelaApiDispatcher::answerNow(VelaApiResponse::wrongMethod(header));
}

// The disk's work, even a refusal's removal of the body, is the worker's: a big file takes the
// file system a while to free.
QFuture<QByteArray> VelaPhotoHandler::upload(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const VelaRequestSession session(m_sessions, header.value("rovaId"));
    UploadRequest work;
    work.bodyFile = request.bodyFile;
    work.bodyStored = request.bodyStored;
    if (session) {
        work.sessionPath = session->sessionPath();
        if (work.bodyFile.isEmpty())
            work.body = request.body->readAll();
    }
    work.headerType = header.value("Content-Type");
    work.rawPath = header.path();

    const QString id = session ? session->id() : QString();
    const QString path = header.path();
    const QByteArray wrongMethod = VelaApiResponse::wrongMethod(header);
    VelaSessionList& sessions = m_sessions;
    return m_pool.answer([work] { return receiveUpload(work); },
                         [&sessions, id, path, wrongMethod](const Upload& upload) {
                             return uploadAnswer(upload, sessions, id, path, wrongMethod);
                         });
}

QFuture<QByteArray> VelaPhotoHandler::preview(const QHttpRequestHeader& header)
{
    const QString rawPath = header.path();
    const VelaPreviewQuery query(rawPath);
    const VelaRequestSession session(m_sessions, query.rovaId());
    if (!session)
        return VelaApiDispatcher::answerNow(VelaRequestSession::refusal());

    const QString imageFile =
        query.fileName().isEmpty() ? QString() : session->sessionPath() + QDir::separator() + query.fileName();
    const QString cutMode = query.cutMode();
    const QString cutFile = previewCutFile(*session, imageFile, cutMode);
    const int cutIncrease = query.cutIncrease();
    const QSize size = query.size();

    return m_pool.answer(
        [imageFile, cutFile, cutMode, cutIncrease, size] {
            return renderPreview(imageFile, cutFile, cutMode, cutIncrease, size);
        },
        [rawPath](const QByteArray& png) {
            if (png.isNull()) {
                qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') preview of more than %lld pixels refused",
                          qUtf8Printable(pathForLog(rawPath)), VelaSheetImage::maximumPixels);
                return VelaApiResponse::error(VelaApiError::BadFile);
            }
            return VelaApiResponse::make(png, 200, "image/png");
        });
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
