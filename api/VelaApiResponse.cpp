/*
 * Builds whole HTTP/1.1 answers as bytes ready to be sent. Every answer goes through make(), which
 * writes the head and appends the body; the other functions only choose the body, status and
 * content type. Errors given by kind are first resolved to code, text and status through
 * VelaApiError and then take the same path as errors given by number. No state is kept between
 * calls.
 */
#include "VelaApiResponse.h"

#include "QHttpRequestHeader.h"
#include "QHttpResponseHeader.h"
#include "VelaJsonWriter.h"

QByteArray VelaApiResponse::make(const QByteArray& body, int httpStatus, const QString& contentType,
                                 int retryAfterSeconds)
{
    QHttpResponseHeader header(httpStatus, statusText(httpStatus), 1, 1);
    if (!contentType.isEmpty())
        header.setValue("Content-Type", contentType);
    // Counted in bytes of the encoded body, so text has to be UTF-8 before it gets here; a count
    // of characters would be too small for anything beyond ASCII.
    header.setContentLength(uint(body.size()));
    if (retryAfterSeconds > 0)
        header.setValue("Retry-After", QString::number(retryAfterSeconds));
    return header.toString().toUtf8() + body;
}

QByteArray VelaApiResponse::headUntilLength(int httpStatus, const QString& contentType)
{
    // With an empty body the head ends in "0" and two line ends, five bytes in all. Cutting them
    // off leaves the head open right after "content-length: ", where the caller adds the real
    // length, the blank line and the body. This holds only while the length is the last header
    // line, so no Retry-After may be passed here.
    static const QByteArray emptyBodyEnd = QByteArrayLiteral("0\r\n\r\n");
    QByteArray head = make(QByteArray(), httpStatus, contentType);
    head.chop(emptyBodyEnd.size());
    return head;
}

QByteArray VelaApiResponse::json(const QJsonDocument& document)
{
    return make(VelaJsonWriter::write(document), 200, "application/json");
}

QByteArray VelaApiResponse::json(const QVariant& value)
{
    return make(VelaJsonWriter::writeVariant(value), 200, "application/json");
}

QByteArray VelaApiResponse::noContent()
{
    // The empty content type makes make() leave out the Content-Type line.
    return make(QByteArray(), 204, QString());
}

QByteArray VelaApiResponse::error(int code, const QString& message, int httpStatus, int retryAfterSeconds)
{
    // The format puts no quotation marks around the message because quoted() supplies them along
    // with the escaping.
    const QByteArray body =
        "{\"code\":" + QByteArray::number(code) + ",\"message\":" + VelaJsonWriter::quoted(message) + "}\n";
    return make(body, httpStatus, "application/json", retryAfterSeconds);
}

QByteArray VelaApiResponse::error(VelaApiError::Kind kind, const QString& detail, int retryAfterSeconds)
{
    return error(VelaApiError::code(kind), VelaApiError::message(kind, detail), VelaApiError::httpStatus(kind),
                 retryAfterSeconds);
}

QByteArray VelaApiResponse::wrongMethod(const QHttpRequestHeader& header)
{
    return error(VelaApiError::WrongMethod, header.path());
}

QString VelaApiResponse::statusText(int httpStatus)
{
    switch (httpStatus) {
    case 100:
        return "Continue";
    case 102:
        return "Processing";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 304:
        return "Not modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 418:
        return "I'm a teapot";
    case 423:
        return "Locked";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 507:
        return "Insufficient Storage";
    default:
        return QString();
    }
}
