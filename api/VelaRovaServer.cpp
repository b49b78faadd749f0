#include "VelaRovaServer.h"

#include "CutterQueue.h"
#include "KAV_NodeReference.h"
#include "QHttpResponseHeader.h"
#include "VelaApiLog.h"
#include "VelaIdentity.h"
#include "VelaFinishedOrders.h"
#include "VelaJsonWriter.h"
#include "VelaSettings.h"
#include "VelaStatusElements.h"
#include "VelaTemplateList.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaMethod>
#include <QReadLocker>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QWriteLocker>
#include <QtDebug>

#include <algorithm>

namespace {

const char* const revisionTag = "$Revision: 5995 $";
const char* const versionPattern = "(2.[0-9]+)";
const char* const handlerSignature = "(QHttpRequestHeader,QIODevice*,QVariantMap)";

// Versions compare as major * 1000 + minor; a text without "." counts as both parts.
int versionNumber(const QString& version)
{
    const int dot = version.indexOf('.');
    const QString major = dot < 0 ? version : version.left(dot);
    const QString minor = dot < 0 ? version : version.mid(dot + 1);
    return major.toInt() * 1000 + minor.toInt();
}

} // namespace

VelaRovaServer::VelaRovaServer(QObject* parent)
    : VelaApiDispatcher(parent)
{
    setObjectName("ROVASRV");
    loadDescription(":/html/rovaapi.json");
}

VelaRovaServer::~VelaRovaServer()
{
    QWriteLocker lock(&m_sessionLock);
    m_sessions.clear();
}

bool VelaRovaServer::loadDescription(const QString& resourceName)
{
    QFile file(resourceName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(velaApi, "Could not open rova config from '%s'", qUtf8Printable(resourceName));
        return false;
    }
    QJsonParseError error;
    m_apiDescription = QJsonDocument::fromJson(file.readAll(), &error);
    if (m_apiDescription.isNull()) {
        qCWarning(velaApi, "Could not read rova config from '%s': %s", qUtf8Printable(resourceName),
                 qUtf8Printable(error.errorString()));
        return false;
    }
    return true;
}

QString VelaRovaServer::apiVersion()
{
    buildCaches();
    return m_apiVersion;
}

QString VelaRovaServer::serviceVersion()
{
    const QString revision = QString::fromLatin1(revisionTag).mid(11);
    return QString("%1.%2").arg(VelaIdentity::version()).arg(revision.left(revision.size() - 2).toInt());
}

QString VelaRovaServer::basePathPattern()
{
    buildCaches();
    return m_basePathPattern;
}

QMap<QString, QString> VelaRovaServer::routeTable()
{
    buildCaches();
    return m_routeTable;
}

void VelaRovaServer::buildCaches()
{
    if (m_cachesBuilt)
        return;
    m_cachesBuilt = true;
    const QJsonObject description = m_apiDescription.object();
    m_apiVersion = description.value("info").toObject().value("version").toString();
    if (!m_apiVersion.isEmpty())
        m_basePathPattern = description.value("basePath").toString().replace(m_apiVersion, versionPattern);

    static const QRegularExpression parameter("\\{.*\\}");
    const QStringList paths = description.value("paths").toObject().keys();
    for (const QString& path : paths) {
        QString handler = path.mid(1) + "Response";
        handler.remove(parameter);
        for (int slash = handler.indexOf('/'); slash >= 0; slash = handler.indexOf('/')) {
            handler.remove(slash, 1);
            if (slash < handler.size())
                handler[slash] = handler.at(slash).toUpper();
        }
        m_routeTable.insert(QString(path).replace(parameter, ".*"), handler);
    }
    m_basePathExpression.setPattern(QRegularExpression::anchoredPattern(m_basePathPattern + ".*$"));
    for (auto route = m_routeTable.cbegin(); route != m_routeTable.cend(); ++route) {
        const QRegularExpression expression(QRegularExpression::anchoredPattern(m_basePathPattern + route.key()));
        m_routeExpressions.append({expression, route.value()});
    }
}

bool VelaRovaServer::isRovaPath(const QString& path)
{
    buildCaches();
    const QRegularExpressionMatch match = m_basePathExpression.match(path);
    if (!match.hasMatch() || m_basePathExpression.captureCount() < 1)
        return false;
    const QString requested = match.captured(1);
    if (versionNumber(requested) > versionNumber(apiVersion())) {
        qCWarning(velaApi, "VelaRovaServer::isRovaPath('%s') ProtocolVersion %s < RequestedVersion %s", qUtf8Printable(path),
                 qUtf8Printable(apiVersion()), qUtf8Printable(requested));
        return false;
    }
    return true;
}

QByteArray VelaRovaServer::dispatch(const QHttpRequestHeader& header, QIODevice* body)
{
    const QUrl url(header.path(), QUrl::TolerantMode);
    const QString path = url.path(QUrl::FullyDecoded);
    buildCaches();
    QString handler;
    for (const auto& route : qAsConst(m_routeExpressions)) {
        if (route.first.match(path).hasMatch()) {
            handler = route.second;
            break;
        }
    }

    QVariantMap query;
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        query.insert(item.first, item.second);

    const int index = handler.isEmpty()
        ? -1
        : metaObject()->indexOfMethod(QByteArray(handler.toLatin1() + handlerSignature).constData());
    if (index < 0)
        return notFound(header);
    QByteArray response;
    metaObject()->method(index).invoke(this, Qt::DirectConnection, Q_RETURN_ARG(QByteArray, response),
                                       Q_ARG(QHttpRequestHeader, header), Q_ARG(QIODevice*, body),
                                       Q_ARG(QVariantMap, query));
    return response;
}

QByteArray VelaRovaServer::makeResponse(const QByteArray& body, int httpStatus, const QString& contentType)
{
    QHttpResponseHeader header(httpStatus, statusText(httpStatus), 1, 1);
    if (!contentType.isEmpty())
        header.setValue("Content-Type", contentType);
    header.setContentLength(uint(body.size()));
    return header.toString().toUtf8() + body;
}

QByteArray VelaRovaServer::errorResponse(int code, const QString& message, int httpStatus)
{
    const QByteArray body =
        "{\"code\":" + QByteArray::number(code) + ",\"message\":" + VelaJsonWriter::quoted(message) + "}\n";
    return makeResponse(body, httpStatus, "application/json");
}

QByteArray VelaRovaServer::notFound(const QHttpRequestHeader& header)
{
    return errorResponse(9, "NotFoundException: Could not find resource for full path: " + header.path(), 404);
}

QByteArray VelaRovaServer::wrongMethod(const QHttpRequestHeader& header)
{
    return errorResponse(2, "WrongMethodException: Wrong method for resource: " + header.path(), 405);
}

QString VelaRovaServer::statusText(int httpStatus)
{
    switch (httpStatus) {
    case 100: return "Continue";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 302: return "Found";
    case 304: return "Not modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 418: return "I'm a teapot";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    default: return QString();
    }
}

QByteArray VelaRovaServer::jsonResponse(const QJsonDocument& document)
{
    return makeResponse(VelaJsonWriter::write(document), 200, "application/json");
}

QByteArray VelaRovaServer::jsonResponse(const QVariant& value)
{
    return makeResponse(VelaJsonWriter::writeVariant(value), 200, "application/json");
}

QByteArray VelaRovaServer::invalidJson(const QString& parserError)
{
    return errorResponse(3, "JSONException: Invalid data: " + parserError, 400);
}

QByteArray VelaRovaServer::noValidSession()
{
    return errorResponse(5, "No valid session", 401);
}

// ---- Sessions -------------------------------------------------------------------------------

VelaRovaSession* VelaRovaServer::createSession(const QVariantMap& request, const QStringList& files,
                                               bool checkLogin)
{
    const QString login = request.value("login").toString();
    const QString password = request.value("password").toString();
    const QString accessKey = request.value("apiAccessKey").toString();
    // A fixed run of asterisks: not even the length of a secret reaches the log.
    qCDebug(velaApi, "VelaRovaServer::createSession('%s','%s','%s')", qUtf8Printable(login), "********", "********");

    QString clientDescription;
    if (checkLogin && !m_credentials.checkLogin(login, password, accessKey, &clientDescription)) {
        qCWarning(velaApi, "VelaRovaServer::createSession('%s') Invalid Login", qUtf8Printable(login));
        return nullptr;
    }

    auto* session = new VelaRovaSession(this);
    QVariantMap values = request;
    // The session keeps what the client said about itself, never its secrets.
    values.remove("password");
    values.remove("apiAccessKey");
    session->setValues(values);
    session->setValue("client", clientDescription);
    {
        QWriteLocker lock(&m_sessionLock);
        m_sessions.append(session);
    }
    session->release();

    for (const QString& path : files) {
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            session->storeFile(QFileInfo(path).fileName(), file.readAll());
    }
    return session;
}

VelaRovaSession* VelaRovaServer::findSession(const QString& id)
{
    QReadLocker lock(&m_sessionLock);
    for (VelaRovaSession* session : m_sessions) {
        if (session->id() == id) {
            session->addRef();
            return session;
        }
    }
    return nullptr;
}

bool VelaRovaServer::removeSession(const QString& id)
{
    QWriteLocker lock(&m_sessionLock);
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions.at(i)->id() == id) {
            m_sessions.removeAt(i);
            return true;
        }
    }
    return false;
}

bool VelaRovaServer::enqueueSession(VelaRovaSession* session)
{
    const QString id = session->id();
    bool moved;
    {
        QWriteLocker lock(&m_sessionLock);
        moved = session->enqueue();
    }
    if (!moved)
        return false;
    removeSession(id);
    emit sessionEnqueued(id);
    return true;
}

QByteArray VelaRovaServer::accountSessionResponse(const QHttpRequestHeader& header, QIODevice* body,
                                                  const QVariantMap&)
{
    const QString method = header.method();
    if (method == "GET") {
        KAV_NodeReference<VelaRovaSession> session(findSession(header.value("rovaId")));
        if (!session)
            return noValidSession();
        QJsonObject answer {{"sessionId", session->id()}};
        if (session->value("orderNumber").toInt() >= 1)
            answer.insert("orderNumber", QJsonValue::fromVariant(session->value("orderNumber")));
        if (!session->value("abholCode").toString().isEmpty())
            answer.insert("abholCode", QJsonValue::fromVariant(session->value("abholCode")));
        session->touch();
        return jsonResponse(QJsonDocument(answer));
    }
    if (method == "POST") {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body->readAll(), &error);
        if (document.isNull())
            return invalidJson(error.errorString());
        QVariantMap request = document.object().toVariantMap();
        if (header.hasKey("X-KAV-Bird"))
            request.insert("target", header.value("X-KAV-Bird"));
        if (header.hasKey("X-KAVClient-Mac"))
            request.insert("mac", header.value("X-KAVClient-Mac"));
        VelaRovaSession* session = createSession(request, QStringList(), true);
        if (!session)
            return errorResponse(4, "Invalid Login", 403);
        const QJsonObject client {{"apiKey", request.value("apiAccessKey").toString()},
                                  {"description", session->value("client").toString()}};
        const QJsonObject created {{"rovaId", session->id()},
                                   {"validUntil", session->validUntil().toMSecsSinceEpoch()}};
        return jsonResponse(QJsonDocument(QJsonObject {{"client", client}, {"session", created}}));
    }
    if (method == "DELETE") {
        removeSession(header.value("rovaId"));
        return makeResponse(QByteArray(), 204, QString());
    }
    return wrongMethod(header);
}

// ---- Photos and orders ----------------------------------------------------------------------

namespace {

const QStringList acceptedFileTypes {"image/jpeg", "image/png", "image/svg+xml"};

// A picture whose header announces more pixels than this is refused before anything decodes it.
constexpr qint64 maximumPicturePixels = 100 * 1000 * 1000;
constexpr int previewWidth = 1844;
constexpr int previewHeight = 1240;

bool tooLarge(const QSize& size)
{
    return size.isValid() && qint64(size.width()) * qint64(size.height()) > maximumPicturePixels;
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

// Bytes of data from index from up to (not including) index to; to < 0 means to the end.
QByteArray slice(const QByteArray& data, int from, int to)
{
    if (from < 0 || from >= data.size())
        return QByteArray();
    if (to < 0 || to > data.size())
        to = data.size();
    return to > from ? data.mid(from, to - from) : QByteArray();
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

} // namespace

bool VelaRovaServer::isPlainFileName(const QString& name)
{
    const bool dotsOnly = std::all_of(name.cbegin(), name.cend(), [](QChar character) { return character == '.'; });
    return !name.isEmpty() && !dotsOnly && !name.contains('/') && !name.contains('\\');
}

VelaRovaServer::MultipartParts VelaRovaServer::parseMultipart(const QHttpRequestHeader& header,
                                                              const QByteArray& data)
{
    MultipartParts parts;
    if (header.contentType() != "multipart/form-data")
        return parts;
    const QString contentType = header.value("Content-Type");
    const int boundaryAt = contentType.indexOf("boundary=");
    if (boundaryAt < 0)
        return parts;
    const QByteArray boundary = contentType.mid(boundaryAt + 9).toUtf8();
    // An empty boundary would be found everywhere and never move the parser on.
    if (boundary.isEmpty())
        return parts;

    for (int position = data.indexOf(boundary); position >= 0;) {
        const int afterBoundary = position + boundary.size();
        if (slice(data, afterBoundary, afterBoundary + 2) == "--")
            break;
        MultipartPart part;
        QString partName;
        QByteArray fileName;
        int lineStart = afterBoundary + 2;
        int lineEnd;
        for (;;) {
            lineEnd = data.indexOf("\r\n", lineStart);
            if (lineEnd < 0)
                return parts; // the part header never ends
            // A line without a colon of its own is kept whole as a name: the search never leaves the
            // line, so a malformed body cannot make every line copy the rest of the data.
            int colon = data.indexOf(':', lineStart);
            if (colon < 0 || colon > lineEnd)
                colon = lineEnd;
            const QByteArray name = slice(data, lineStart, colon);
            const QByteArray value = slice(data, colon + 2, lineEnd);
            part.insert(name, value);
            if (name == "Content-Disposition") {
                const int nameAt = value.indexOf("name=");
                if (nameAt >= 0)
                    partName = QString::fromUtf8(slice(value, nameAt + 6, value.indexOf('"', nameAt + 6)));
                const int fileNameAt = value.indexOf("filename=", qMax(nameAt, 0));
                if (fileNameAt >= 0)
                    fileName = slice(value, fileNameAt + 10, value.indexOf('"', fileNameAt + 10));
            }
            lineStart = lineEnd + 2;
            if (slice(data, lineStart, lineStart + 2) == "\r\n")
                break;
        }
        const int contentStart = lineEnd + 4;
        const int next = data.indexOf(boundary, contentStart);
        part.insert("body", next >= 0 ? slice(data, contentStart, next - 4) : slice(data, contentStart, -1));
        if (!fileName.isEmpty())
            part.insert("filename", fileName);
        parts.insert(partName, part);
        position = next;
    }
    return parts;
}

QByteArray VelaRovaServer::photosResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    const QString method = header.method();
    if (method == "POST" || method == "PUT")
        return uploadPhoto(header, body);
    if (method == "GET")
        return previewPhoto(header);
    if (method == "DELETE")
        return deletePhoto(header);
    return wrongMethod(header);
}

QByteArray VelaRovaServer::uploadPhoto(const QHttpRequestHeader& header, QIODevice* body)
{
    KAV_NodeReference<VelaRovaSession> session(findSession(header.value("rovaId")));
    if (!session)
        return noValidSession();
    session->touch();
    const QByteArray data = body->readAll();

    QString fileName;
    QString contentType;
    QByteArray fileData;
    if (header.contentType() == "multipart/form-data") {
        const MultipartPart part = parseMultipart(header, data).value("file");
        fileName = QString::fromUtf8(part.value("filename"));
        contentType = QString::fromUtf8(part.value("Content-Type"));
        fileData = part.value("body");
    } else {
        contentType = header.contentType();
        if (!acceptedFileTypes.contains(contentType))
            return wrongMethod(header);
        fileName = header.path().mid(header.path().lastIndexOf('/') + 1);
        fileData = data;
    }

    if (!isPlainFileName(fileName) || fileData.isEmpty() || !acceptedFileTypes.contains(contentType)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') Bad file '%s' (%s) %d", qUtf8Printable(header.path()),
                 qUtf8Printable(fileName), qUtf8Printable(contentType), int(fileData.size()));
        return errorResponse(6, "Bad file", 400);
    }
    if (announcesTooManyPixels(fileData)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') '%s' announces more than %lld pixels",
                 qUtf8Printable(header.path()), qUtf8Printable(fileName), maximumPicturePixels);
        return errorResponse(6, "Bad file", 400);
    }
    qCDebug(velaApi, "Filesize: '%s' (%s) %d", qUtf8Printable(fileName), qUtf8Printable(contentType), int(fileData.size()));
    if (!session->storeFile(fileName, fileData))
        return errorResponse(1, "Bad file", 400);
    return jsonResponse(QJsonDocument(QJsonObject {{"fileName", fileName}, {"fileSize", fileData.size()}}));
}

QByteArray VelaRovaServer::previewPhoto(const QHttpRequestHeader& header)
{
    const QString rawPath = header.path();
    const QMap<QString, QString> parameters = previewParameters(rawPath);
    KAV_NodeReference<VelaRovaSession> session(findSession(parameters.value("rovaId")));
    if (!session)
        return noValidSession();
    session->touch();

    // Cut at the query first, so that a "/" inside a parameter cannot pose as the file name.
    const QString pathOnly = rawPath.left(rawPath.indexOf('?') < 0 ? rawPath.size() : rawPath.indexOf('?'));
    const QString fileName = pathOnly.mid(pathOnly.lastIndexOf('/') + 1);
    const QString imageFile = isPlainFileName(fileName) ? session->sessionPath() + QDir::separator() + fileName
                                                        : QString();
    QString cutMode = parameters.value("cutMode");
    if (cutMode.isEmpty())
        cutMode = "svg";
    const QString cutFile = previewCutFile(*session, imageFile, cutMode);
    const int cutIncrease = parameters.value("cutIncrease").toInt();
    int width = parameters.value("width").toInt();
    int height = parameters.value("height").toInt();
    if (width < 1)
        width = previewWidth;
    if (height < 1)
        height = previewHeight;

    if (tooLarge(QSize(width, height)) || fileAnnouncesTooManyPixels(imageFile)) {
        qCWarning(velaApi, "VelaRovaServer::photosResponse('%s') preview of more than %lld pixels refused",
                 qUtf8Printable(rawPath), maximumPicturePixels);
        return errorResponse(6, "Bad file", 400);
    }
    const QImage image = CutterQueue::createPreview(imageFile, cutFile, cutMode, cutIncrease, QSize(width, height));
    QBuffer png;
    png.open(QIODevice::WriteOnly);
    if (!image.isNull())
        image.save(&png, "PNG");
    return makeResponse(png.data(), 200, "image/png");
}

QString VelaRovaServer::previewCutFile(const VelaRovaSession& session, const QString& imageFile,
                                       const QString& cutMode)
{
    if (!cutMode.contains("svg"))
        return imageFile;
    if (isPlainFileName(cutMode)) {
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

QByteArray VelaRovaServer::deletePhoto(const QHttpRequestHeader& header)
{
    KAV_NodeReference<VelaRovaSession> session(findSession(header.value("rovaId")));
    if (!session)
        return noValidSession();
    const QString fileName = header.path().mid(header.path().lastIndexOf('/') + 1);
    if (isPlainFileName(fileName))
        session->removeFile(fileName);
    return makeResponse(QByteArray(), 204, QString());
}

QByteArray VelaRovaServer::ordersResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    if (header.method() != "POST")
        return wrongMethod(header);
    KAV_NodeReference<VelaRovaSession> session(findSession(header.value("rovaId")));
    if (!session)
        return noValidSession();
    session->touch();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body->readAll(), &error);
    if (document.isNull())
        return invalidJson(error.errorString());
    const QVariantList order =
        document.isArray() ? document.array().toVariantList() : QVariantList {document.object().toVariantMap()};
    // A client must never be told an order was taken that is not on disk and in the queue; the
    // session stays, so it may send the order again.
    if (!session->setOrder(order))
        return errorResponse(7, "Bad order", 400);
    VelaRovaSession* const ordered = session.get();
    session.reset();
    if (!enqueueSession(ordered))
        return errorResponse(7, "Bad order", 400);
    return jsonResponse(document);
}

// ---- Handlers of the device, queue and configuration endpoints -------------------------------

namespace {

const QStringList testPrintFiles {":/testprint/testprint.jpg", ":/testprint/testprint.svg",
                                  ":/testprint/order.json"};
const QStringList calibrationFiles {":/calibration/calibration.png", ":/calibration/calibration.svg"};

QVariantList calibrationOrder()
{
    const QVariantList entries {QVariantMap {{"file", "calibration.png"}}, QVariantMap {{"file", "calibration.svg"}}};
    return QVariantList {QVariantMap {{"KAV_ZoduvorAvivavoProduct:10x15ips", entries}}};
}

QByteArray noContent()
{
    return VelaRovaServer::makeResponse(QByteArray(), 204, QString());
}

QString queueDirectory()
{
    return VelaSettings::instance()->queueDirectory();
}

} // namespace

QByteArray VelaRovaServer::statusResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query)
{
    const QString method = header.method();
    if (method == "GET") {
        m_status.insert("protocol", apiVersion());
        m_status.insert("version", serviceVersion());
        return jsonResponse(VelaStatusElements::select(m_status, query.value("elements").toString()));
    }
    if (method == "POST")
        return statusCommand(body);
    return wrongMethod(header);
}

QByteArray VelaRovaServer::statusCommand(QIODevice* body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body->readAll(), &error);
    if (document.isNull())
        return invalidJson(error.errorString());
    const QVariantMap request = document.object().toVariantMap();
    const QString cmd = request.value("cmd").toString();
    if (cmd == "enableService" || cmd == "disableService") {
        emit enableService(cmd == "enableService");
        return noContent();
    }
    if (cmd == "testPrint")
        return enqueueJob(createSession(request, testPrintFiles, false), QVariantList());
    if (cmd == "calibration")
        return enqueueJob(createSession(request, calibrationFiles, false), calibrationOrder());
    // The cutter driver decides what the other commands do and ignores those it does not know.
    emit executeCommand(cmd);
    return noContent();
}

QByteArray VelaRovaServer::enqueueJob(VelaRovaSession* session, const QVariantList& order)
{
    if (!session)
        return invalidMessageBody();
    const QString id = session->id();
    if ((order.isEmpty() || session->setOrder(order)) && enqueueSession(session))
        return noContent();
    // Nothing reached the queue: drop the session with its folder rather than report success.
    qCWarning(velaApi, "VelaRovaServer::enqueueJob('%s') failed", qUtf8Printable(id));
    removeSession(id);
    return errorResponse(7, "Bad order", 400);
}

QByteArray VelaRovaServer::invalidMessageBody()
{
    return errorResponse(3, "Invalid message body", 400);
}

QByteArray VelaRovaServer::queueResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    const VelaFinishedOrders orders(queueDirectory());
    const QString method = header.method();
    if (method == "GET")
        return jsonResponse(orders.list());
    if (method != "DELETE" && method != "POST")
        return wrongMethod(header);
    const QString id = header.value("rovaId");
    if (id.isEmpty())
        return noValidSession();
    if (method == "DELETE")
        return deleteFinishedOrder(orders, id);
    return reprintFinishedOrder(orders, id, body);
}

QByteArray VelaRovaServer::deleteFinishedOrder(const VelaFinishedOrders& orders, const QString& id)
{
    if (!isPlainFileName(id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() '%s' names no order, nothing deleted", qUtf8Printable(id));
    else if (!orders.remove(id))
        qCWarning(velaApi, "VelaRovaServer::queueResponse() Could not delete order '%s'", qUtf8Printable(id));
    return noContent();
}

QByteArray VelaRovaServer::reprintFinishedOrder(const VelaFinishedOrders& orders, const QString& id,
                                                QIODevice* body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body->readAll());
    const QVariantMap request = document.object().toVariantMap();
    if (document.isNull() || request.value("cmd").toString() != "print" || !isPlainFileName(id))
        return invalidMessageBody();
    // An order that is not there cannot be printed again; an empty queue entry would only pose
    // as a finished order afterwards.
    const QStringList files = orders.files(id);
    if (files.isEmpty()) {
        qCWarning(velaApi, "VelaRovaServer::queueResponse() No finished order '%s' to print again", qUtf8Printable(id));
        return invalidMessageBody();
    }
    return enqueueJob(createSession(request, files, true), QVariantList());
}

QByteArray VelaRovaServer::configResponse(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap&)
{
    const QString method = header.method();
    if (method == "GET")
        return jsonResponse(VelaSettings::instance()->configuration());
    if (method != "POST")
        return wrongMethod(header);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body->readAll(), &error);
    if (document.isNull())
        return invalidJson(error.errorString());
    VelaSettings::instance()->setConfiguration(document.object().toVariantMap());
    return noContent();
}

QByteArray VelaRovaServer::templatesResponse(const QHttpRequestHeader& header, QIODevice*, const QVariantMap&)
{
    if (header.method() != "GET")
        return wrongMethod(header);
    return jsonResponse(VelaTemplateList::list());
}

QByteArray VelaRovaServer::methodsResponse(const QHttpRequestHeader& header, QIODevice*, const QVariantMap&)
{
    if (header.method() != "GET")
        return wrongMethod(header);
    return jsonResponse(QVariant(routeTable().keys()));
}

// A placeholder: firmware uploads are only logged, nothing is installed.
QByteArray VelaRovaServer::firmwareResponse(const QHttpRequestHeader& header, QIODevice* body,
                                            const QVariantMap& query)
{
    const QString method = header.method();
    if (method == "GET")
        return jsonResponse(QVariantMap {{"date", QDateTime::currentMSecsSinceEpoch()}, {"protocol", apiVersion()}});
    if (method != "POST")
        return wrongMethod(header);
    const QByteArray data = body->readAll();
    qCDebug(velaApi, "HEADER:\n%s", qUtf8Printable(header.toString()));
    qCDebug(velaApi, "QUERY: %s", VelaJsonWriter::writeVariant(query).constData());
    qCDebug(velaApi, "BODY: %d bytes\n%s", int(data.size()), qUtf8Printable(QString::fromUtf8(data)));
    return noContent();
}

void VelaRovaServer::statusChanged(QVariantMap status)
{
    for (auto item = status.cbegin(); item != status.cend(); ++item)
        m_status.insert(item.key(), item.value());
}
