/*
 * Cuts a form body into named parts by searching for the boundary text and reading the header
 * lines after each one up to the blank line. The search moves from boundary to boundary until one
 * is followed by "--" or no further one is found. Pieces are cut with slice(), which limits the
 * indexes to the data, so a truncated body gives shorter or empty pieces.
 */
#include "VelaMultipartParser.h"

#include "QHttpRequestHeader.h"

VelaMultipartParser::Parts VelaMultipartParser::parse(const QHttpRequestHeader& header, const QByteArray& data)
{
    return parse(header.value("Content-Type"), data);
}

VelaMultipartParser::Parts VelaMultipartParser::parse(const QString& contentType, const QByteArray& data)
{
    Parts parts;
    if (contentType.section(';', 0, 0).trimmed() != "multipart/form-data")
        return parts;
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
        Part part;
        QString partName;
        QByteArray fileName;
        // Steps over the line end after the boundary.
        int lineStart = afterBoundary + 2;
        int lineEnd;
        for (;;) {
            // When no line end is left, the parts completed so far are returned and the one begun
            // is dropped.
            lineEnd = data.indexOf("\r\n", lineStart);
            if (lineEnd < 0)
                return parts; // the part header never ends
            // A line without a colon of its own is kept whole as a name: the search never leaves the
            // line, so a malformed body cannot make every line copy the rest of the data.
            int colon = data.indexOf(':', lineStart);
            if (colon < 0 || colon > lineEnd)
                colon = lineEnd;
            const QByteArray name = slice(data, lineStart, colon);
            // Starts after the colon and one space. For a line without a colon the start lies
            // behind the end, and the value is empty.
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
        // lineEnd is the end of the last header line; four bytes cover its line end and the blank
        // line.
        const int contentStart = lineEnd + 4;
        const int next = data.indexOf(boundary, contentStart);
        // The next boundary is preceded by "\r\n--", four bytes that are not content: with content
        // from 100 and the boundary at 106, the body is bytes 100 and 101. Without a next boundary
        // it runs to the end of the data.
        part.insert("body", next >= 0 ? slice(data, contentStart, next - 4) : slice(data, contentStart, -1));
        if (!fileName.isEmpty())
            part.insert("filename", fileName);
        parts.insert(partName, part);
        // Is -1 after the last part, which ends the loop.
        position = next;
    }
    return parts;
}

QByteArray VelaMultipartParser::slice(const QByteArray& data, int from, int to)
{
    if (from < 0 || from >= data.size())
        return QByteArray();
    if (to < 0 || to > data.size())
        to = data.size();
    return to > from ? data.mid(from, to - from) : QByteArray();
}
