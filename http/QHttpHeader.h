#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <memory>

class QHttpHeaderPrivate;

// The ordered header lines of an HTTP/1.x message. Keys keep the spelling they were given with;
// lookups compare them case-insensitively and find the first of several equal keys.
class QHttpHeader
{
public:
    virtual ~QHttpHeader();

    // The header lines, each "key: value" ended by CRLF; empty for an invalid header.
    virtual QString toString() const;
    virtual int majorVersion() const = 0;
    virtual int minorVersion() const = 0;

    QString value(const QString& key) const;
    bool hasKey(const QString& key) const;
    // Changes the first pair with an equal key (keeping its spelling), or appends a new pair.
    void setValue(const QString& key, const QString& value);
    void addValue(const QString& key, const QString& value);
    QList<QPair<QString, QString>> values() const;

    // 0 when the line is missing or not an unsigned decimal number.
    uint contentLength() const;
    void setContentLength(uint length);
    // The media type without parameters: "text/html; charset=utf-8" gives "text/html".
    QString contentType() const;
    void setContentType(const QString& type);

    bool isValid() const;

    // Whether two keys are equal once lower-cased, as lookups compare them.
    static bool sameKey(const QString& a, const QString& b);

protected:
    explicit QHttpHeader(std::unique_ptr<QHttpHeaderPrivate> d);

    // Reads header lines (CRLF or LF separated, folded continuation lines joined). Lines parsed
    // before a malformed one stay; the header becomes invalid.
    bool parse(const QString& text);
    virtual bool parseLine(const QString& line, int number);

    std::unique_ptr<QHttpHeaderPrivate> d;

private:
    Q_DISABLE_COPY(QHttpHeader)

    int indexOf(const QString& key) const;
    static QStringList foldedLines(const QString& text);
};
