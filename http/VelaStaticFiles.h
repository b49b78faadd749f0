#pragma once

#include <QByteArray>
#include <QString>

// The page's own files, from the resource bundle below ":/html", and the error pages: complete
// answers (status line, header lines, body) to requests outside the API. A path reaches nothing
// but the page's files: no other resource of the bundle and nothing on disk. Pure: no socket, no
// event loop.
class VelaStaticFiles
{
public:
    // The answer to GET or HEAD of a path as sent (raw, query included: a query names no file).
    static QByteArray answer(const QString& method, const QString& path);
    // headOnly answers a HEAD request: the same header lines, no body.
    static QByteArray errorPage(int code, const QString& text, bool headOnly, int retryAfterSeconds = 0);

    // The resource a path names, or empty when it names none of the page's own.
    static QString resourceFor(const QString& path);
    static QString mimeTypeFor(const QString& fileName);
};
