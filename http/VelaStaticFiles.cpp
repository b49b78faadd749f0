/*
 * Builds whole HTTP answers from files in the Qt resource bundle. answer() has resourceFor() turn
 * the path into a resource name, reads that resource and puts a header in front; a refused path or
 * a file that does not open ends in errorPage() with 404. The methods are static and share only
 * constants.
 */
#include "VelaStaticFiles.h"

#include "QHttpResponseHeader.h"
#include "VelaHttpLog.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace {

const QString pageRoot = QStringLiteral(":/html");

} // namespace

QByteArray VelaStaticFiles::answer(const QString& method, const QString& path)
{
    const bool headOnly = method == QLatin1String("HEAD");
    const QString resource = resourceFor(path);
    QFile file(resource);
    if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        // Cut to 256 characters, so that a long path cannot swell the log.
        qCDebug(velaHttp, "VelaStaticFiles: not found '%s'", qPrintable(path.left(256)));
        return errorPage(404, QStringLiteral("Not Found"), headOnly);
    }
    const QByteArray content = file.readAll();
    QHttpResponseHeader header(200, QStringLiteral("OK"), 1, 1);
    // Counted in bytes, and sent for HEAD too, although the content is then left out.
    header.setContentLength(uint(content.size()));
    header.setContentType(mimeTypeFor(resource));
    const QByteArray head = header.toString().toUtf8();
    return headOnly ? head : head + content;
}

// The status line names no file: where the bundle keeps things is nobody's business.
QByteArray VelaStaticFiles::errorPage(int code, const QString& text, bool headOnly, int retryAfterSeconds)
{
    const QString page = QStringLiteral(":/html/error/error_%1.html").arg(code);
    QFile file(page);
    // A code without a page of its own gets one line, such as "Error 503: Service Unavailable".
    // Both values go into a single arg() call, so a "%1" within text is not replaced.
    const QByteArray body = file.open(QIODevice::ReadOnly)
        ? file.readAll()
        : QStringLiteral("Error %1: %2").arg(QString::number(code), text).toUtf8();
    const QString type = QStringLiteral("text/html");
    qCDebug(velaHttp, "Serving error page '%s' (Content-Type: '%s', %d bytes) ..", qPrintable(page), qPrintable(type),
            int(body.size()));

    QHttpResponseHeader header(code, text, 1, 1);
    header.setContentLength(uint(body.size()));
    header.setContentType(type);
    // The default of 0 leaves the field out.
    if (retryAfterSeconds > 0)
        header.setValue(QStringLiteral("Retry-After"), QString::number(retryAfterSeconds));
    const QByteArray head = header.toString().toUtf8();
    return headOnly ? head : head + body;
}

// Every segment a plain name: ".." or "." would lead out of the page's root to the bundle's other
// resources (the templates, the test print), an empty one or a backslash nowhere good.
QString VelaStaticFiles::resourceFor(const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return pageRoot + QStringLiteral("/index.html");
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return QString();
    // The leading slash is dropped first, or the first segment would always be empty. "/a//b" and
    // "/a/" do yield an empty segment and are refused.
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QString();
    }
    // Nothing is decoded or cut off: "/a%2Fb" and "/a.css?v=1" are looked up under exactly these
    // names.
    return pageRoot + path;
}

QString VelaStaticFiles::mimeTypeFor(const QString& fileName)
{
    static const QHash<QString, QString> types{
        {"html", "text/html"},
        {"css", "text/css"},
        {"txt", "text/plain"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"heic", "image/heif"},
        {"heif", "image/heif"},
        {"ico", "image/x-icon"},
        {"svg", "image/svg+xml"},
        {"js", "application/javascript"},
        {"json", "application/json"},
    };
    // "app.min.JS" gives "js". Without a dot, lastIndexOf() returns -1 and the whole name is
    // looked up, which ends in the default type.
    const QString extension = fileName.mid(fileName.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    return types.value(extension, QStringLiteral("application/octet-stream"));
}
