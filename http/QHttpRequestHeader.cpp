#include "QHttpRequestHeader.h"

#include "QHttpRequestHeaderPrivate.h"

#include <QStringList>

namespace {

// Takes ASCII digits only, where QChar::isDigit() would let digits of other scripts through.
bool isDecimalDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QHttpRequestHeader::QHttpRequestHeader(const QString& text)
    : QHttpHeader(std::make_unique<QHttpRequestHeaderPrivate>())
{
    // This must run in the constructor body: the virtual call to parseLine() reaches this class's
    // override because the base class is already built.
    parse(text);
}

QString QHttpRequestHeader::method() const
{
    return r()->method;
}

QString QHttpRequestHeader::path() const
{
    return r()->path;
}

int QHttpRequestHeader::majorVersion() const
{
    return r()->majorVersion;
}

int QHttpRequestHeader::minorVersion() const
{
    return r()->minorVersion;
}

QString QHttpRequestHeader::toString() const
{
    // All five texts go in through one arg() call, so a path such as "/a%20b" is not searched for
    // place markers.
    return QStringLiteral("%1 %2 HTTP/%3.%4\r\n%5\r\n")
        .arg(r()->method, r()->path, QString::number(r()->majorVersion), QString::number(r()->minorVersion),
             QHttpHeader::toString());
}

bool QHttpRequestHeader::parseLine(const QString& line, int number)
{
    return number == 0 ? parseRequestLine(line) : QHttpHeader::parseLine(line, number);
}

QHttpRequestHeaderPrivate* QHttpRequestHeader::r() const
{
    return static_cast<QHttpRequestHeaderPrivate*>(d.get());
}

// Method and path are kept even when the version word is missing or malformed. Words are what
// runs of white space separate, as simplified().split(' ') finds them.
bool QHttpRequestHeader::parseRequestLine(const QString& line)
{
    QStringRef words[3];
    int count = 0;
    for (int i = 0; i < line.size() && count < 3;) {
        if (line.at(i).isSpace()) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < line.size() && !line.at(i).isSpace())
            ++i;
        words[count++] = line.midRef(start, i - start);
    }
    r()->method = count >= 1 ? words[0].toString() : QLatin1String("");
    if (count >= 2)
        r()->path = words[1].toString();
    if (count < 3)
        return false;

    const QStringRef& version = words[2];
    // The length is checked first because at(5) to at(7) need eight characters, which "HTTP/1.1"
    // has exactly: digits at 5 and 7, the dot at 6.
    if (version.size() < 8 || !version.startsWith(QLatin1String("HTTP/")) || !isDecimalDigit(version.at(5))
        || version.at(6) != QLatin1Char('.') || !isDecimalDigit(version.at(7)))
        return false;
    r()->majorVersion = version.at(5).digitValue();
    r()->minorVersion = version.at(7).digitValue();
    return true;
}
