#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

class QHttpRequestHeader;

// Splits a "multipart/form-data" body into its parts. Pure: nothing but the header's content type
// and the body bytes go in.
class VelaMultipartParser
{
public:
    // Header name exactly as sent -> value, plus "body" and, when the part names one, "filename".
    using Part = QMap<QByteArray, QByteArray>;
    // Part name -> part; of two parts with the same name the later one wins.
    using Parts = QMap<QString, Part>;

    // No parts for another content type or without a boundary. The boundary is the text after
    // "boundary=" as it stands (quotes and further parameters are not removed).
    static Parts parse(const QHttpRequestHeader& header, const QByteArray& data);
    // The same for the whole value of a "Content-Type" header line.
    static Parts parse(const QString& contentType, const QByteArray& data);

private:
    // Bytes of data from index from up to (not including) index to; to < 0 means to the end.
    static QByteArray slice(const QByteArray& data, int from, int to);
};
