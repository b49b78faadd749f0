/*
 * Builds a response head from values given to the constructor and writes it as text; nothing is
 * parsed here. The status line fields sit in the private object, next to the header pairs that the
 * base class manages.
 */
#include "QHttpResponseHeader.h"

#include "QHttpResponseHeaderPrivate.h"

QHttpResponseHeader::QHttpResponseHeader(int statusCode, const QString& reasonPhrase, int majorVersion,
                                         int minorVersion)
    : QHttpHeader(std::make_unique<QHttpResponseHeaderPrivate>())
{
    r()->statusCode = statusCode;
    r()->reasonPhrase = reasonPhrase;
    r()->majorVersion = majorVersion;
    r()->minorVersion = minorVersion;
}

int QHttpResponseHeader::statusCode() const
{
    return r()->statusCode;
}

QString QHttpResponseHeader::reasonPhrase() const
{
    return r()->reasonPhrase;
}

int QHttpResponseHeader::majorVersion() const
{
    return r()->majorVersion;
}

int QHttpResponseHeader::minorVersion() const
{
    return r()->minorVersion;
}

// One pass of multi-argument arg(): text put in for one placeholder is never scanned again.
QString QHttpResponseHeader::toString() const
{
    // The inherited text ends each pair with CRLF, so the last CRLF here forms the empty line.
    // Without pairs, 200 and "OK" give the status line followed directly by that empty line.
    return QStringLiteral("HTTP/%1.%2 %3 %4\r\n%5\r\n")
        .arg(QString::number(r()->majorVersion), QString::number(r()->minorVersion), QString::number(r()->statusCode),
             r()->reasonPhrase, QHttpHeader::toString());
}

// The cast holds because the constructor hands the base class a QHttpResponseHeaderPrivate.
QHttpResponseHeaderPrivate* QHttpResponseHeader::r() const
{
    return static_cast<QHttpResponseHeaderPrivate*>(d.get());
}
