#pragma once

#include "QHttpHeader.h"

class QHttpResponseHeaderPrivate;

// A response head: the status line ("HTTP/1.1 200 OK") followed by header lines.
class QHttpResponseHeader : public QHttpHeader
{
public:
    QHttpResponseHeader(int statusCode, const QString& reasonPhrase, int majorVersion = 1, int minorVersion = 1);

    int statusCode() const;
    QString reasonPhrase() const;
    int majorVersion() const override;
    int minorVersion() const override;

    // The complete head including the empty line that separates it from the body.
    QString toString() const override;

private:
    QHttpResponseHeaderPrivate* r() const;
};
