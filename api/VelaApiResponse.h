#pragma once

#include "VelaApiError.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QVariant>

class QHttpRequestHeader;

// The complete answers the API gives: status line, header lines and body.
class VelaApiResponse
{
public:
    // "Content-Type" only when contentType is given, then "content-length", then "Retry-After"
    // when retryAfterSeconds is positive.
    static QByteArray make(const QByteArray& body, int httpStatus, const QString& contentType,
                           int retryAfterSeconds = 0);
    // The head make() gives up to the value of "Content-Length", for an answer whose head is made
    // once and whose body is made at each request.
    static QByteArray headUntilLength(int httpStatus, const QString& contentType);
    // 200 with the indented JSON text.
    static QByteArray json(const QJsonDocument& document);
    static QByteArray json(const QVariant& value);
    // 204 without a body.
    static QByteArray noContent();
    // A compact one-line body {"code":...,"message":"..."} with the message escaped as JSON.
    static QByteArray error(int code, const QString& message, int httpStatus, int retryAfterSeconds = 0);
    static QByteArray error(VelaApiError::Kind kind, const QString& detail = QString(), int retryAfterSeconds = 0);
    static QByteArray wrongMethod(const QHttpRequestHeader& header);
    // The reason phrase; empty for a status it does not know.
    static QString statusText(int httpStatus);
};
