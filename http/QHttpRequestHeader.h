#pragma once

#include "QHttpHeader.h"

class QHttpRequestHeaderPrivate;

// A request head: the request line ("GET /path HTTP/1.1") followed by header lines.
class QHttpRequestHeader : public QHttpHeader
{
public:
    // Parses the text of a complete request head; see isValid() for the outcome.
    explicit QHttpRequestHeader(const QString& text = QString());

    QString method() const;
    // As sent: not percent-decoded, query included.
    QString path() const;
    int majorVersion() const override;
    int minorVersion() const override;

    QString toString() const override;

protected:
    bool parseLine(const QString& line, int number) override;

private:
    QHttpRequestHeaderPrivate* r() const;
    bool parseRequestLine(const QString& line);
};
