#include "QHttpHeader.h"

#include "QHttpHeaderPrivate.h"

#include <QStringList>

QHttpHeader::QHttpHeader(std::unique_ptr<QHttpHeaderPrivate> d)
    : d(std::move(d))
{
}

QHttpHeader::~QHttpHeader() = default;

QString QHttpHeader::toString() const
{
    if (!d->valid)
        return QString();
    QString text;
    for (const auto& pair : d->values)
        text += pair.first + QLatin1String(": ") + pair.second + QLatin1String("\r\n");
    return text;
}

QString QHttpHeader::value(const QString& key) const
{
    const int index = indexOf(key);
    return index < 0 ? QString() : d->values.at(index).second;
}

bool QHttpHeader::hasKey(const QString& key) const
{
    return indexOf(key) >= 0;
}

void QHttpHeader::setValue(const QString& key, const QString& value)
{
    const int index = indexOf(key);
    if (index < 0)
        addValue(key, value);
    else
        d->values[index].second = value;
}

void QHttpHeader::addValue(const QString& key, const QString& value)
{
    d->values.append(qMakePair(key, value));
}

QList<QPair<QString, QString>> QHttpHeader::values() const
{
    return d->values;
}

uint QHttpHeader::contentLength() const
{
    bool ok = false;
    const uint length = value(QStringLiteral("content-length")).toUInt(&ok, 10);
    return ok ? length : 0;
}

void QHttpHeader::setContentLength(uint length)
{
    setValue(QStringLiteral("content-length"), QString::number(length));
}

QString QHttpHeader::contentType() const
{
    const QString type = value(QStringLiteral("content-type"));
    const int semicolon = type.indexOf(QLatin1Char(';'));
    return semicolon < 0 ? type : type.left(semicolon).trimmed();
}

void QHttpHeader::setContentType(const QString& type)
{
    setValue(QStringLiteral("content-type"), type);
}

bool QHttpHeader::isValid() const
{
    return d->valid;
}

bool QHttpHeader::parse(const QString& text)
{
    const QStringList lines = foldedLines(text);
    for (int number = 0; number < lines.size(); ++number) {
        if (!parseLine(lines.at(number), number)) {
            d->valid = false;
            return false;
        }
    }
    return true;
}

bool QHttpHeader::parseLine(const QString& line, int)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    addValue(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return true;
}

int QHttpHeader::indexOf(const QString& key) const
{
    const QString lowerKey = key.toLower();
    for (int i = 0; i < d->values.size(); ++i) {
        if (d->values.at(i).first.toLower() == lowerKey)
            return i;
    }
    return -1;
}

// The separator is whatever ends the first line; a line starting with white space continues
// the line before it.
QStringList QHttpHeader::foldedLines(const QString& text)
{
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    const bool crlf = lineFeed >= 1 && text.at(lineFeed - 1) == QLatin1Char('\r');
    const QString separator = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");

    QStringList folded;
    const QStringList lines = text.trimmed().split(separator, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!line.at(0).isSpace())
            folded.append(line);
        else if (!folded.isEmpty())
            folded.last() += QLatin1Char(' ') + line.trimmed();
    }
    return folded;
}
