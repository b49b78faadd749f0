#include "QHttpHeader.h"

#include "QHttpHeaderPrivate.h"

#include <QStringList>
#include <QVector>

#include <algorithm>

namespace {

bool isAscii(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// Correct only for units below 0x80, because the cast to char drops the higher bits; sameKey()
// checks both keys with isAscii() first.
char lowerAscii(ushort c)
{
    return char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

} // namespace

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

// Later pairs with an equal key stay as they are: setting "a" in a list holding "a: 1" and "A: 2"
// changes just the first.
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

// A result of 0 can also stand for "abc", "-1" or a number too large for uint, so a caller that
// must tell these from a real zero has to look at the line itself.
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
    // Splitting at the first colon keeps later ones in the value: "Host: box:80" gives key "Host"
    // and value "box:80".
    addValue(line.leftRef(colon).trimmed().toString(), line.midRef(colon + 1).trimmed().toString());
    return true;
}

// Keys are ASCII nearly always, and lower-casing ASCII needs no copies; other keys are lower-cased
// in full, where one character may become two.
bool QHttpHeader::sameKey(const QString& a, const QString& b)
{
    if (!isAscii(a) || !isAscii(b))
        return a.toLower() == b.toLower();
    // Lengths may be compared only after the ASCII check, since full lower-casing can change the
    // length of a key.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (lowerAscii(a.at(i).unicode()) != lowerAscii(b.at(i).unicode()))
            return false;
    }
    return true;
}

int QHttpHeader::indexOf(const QString& key) const
{
    for (int i = 0; i < d->values.size(); ++i) {
        if (sameKey(d->values.at(i).first, key))
            return i;
    }
    return -1;
}

// The separator is whatever ends the first line; a line starting with white space continues
// the line before it.
QStringList QHttpHeader::foldedLines(const QString& text)
{
    // The test for an index of at least 1 keeps at() from reading before the text when there is no
    // line feed or it comes first.
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    const bool crlf = lineFeed >= 1 && text.at(lineFeed - 1) == QLatin1Char('\r');
    const QString separator = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");

    QStringList folded;
    // Trimming the whole text first means the first line can't pass for a continuation, and
    // skipping empty parts guarantees that at(0) below exists.
    const QVector<QStringRef> lines = QStringRef(&text).trimmed().split(separator, Qt::SkipEmptyParts);
    for (const QStringRef& line : lines) {
        // "A: b" followed by a line "  c" becomes the single line "A: b c".
        if (!line.at(0).isSpace())
            folded.append(line.toString());
        else if (!folded.isEmpty())
            folded.last() += QLatin1Char(' ') + line.trimmed();
    }
    return folded;
}
