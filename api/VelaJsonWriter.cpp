/*
 * Turns documents, values and variants into JSON text through Qt's own writer, indented for
 * containers and compact for lone scalars, and builds single string literals by hand, one UTF-16
 * unit at a time.
 */
#include "VelaJsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>

QByteArray VelaJsonWriter::write(const QJsonDocument& document)
{
    if (document.isArray())
        return write(QJsonValue(document.array()));
    if (document.isObject())
        return write(QJsonValue(document.object()));
    // A document holding neither an array nor an object is written as "null" and a line feed.
    return write(QJsonValue());
}

QByteArray VelaJsonWriter::write(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented);
    // A lone scalar: the document writer only takes containers, so unwrap a one-element array.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the value 42 the array reads "[42]"; without its first and last character and with the
    // line feed it becomes "42\n".
    return text.mid(1, text.size() - 2) + '\n';
}

QByteArray VelaJsonWriter::writeVariant(const QVariant& value)
{
    return write(QJsonValue::fromVariant(value));
}

QByteArray VelaJsonWriter::quoted(const QString& text)
{
    static const char hexDigits[] = "0123456789abcdef";
    QByteArray result;
    // Enough for plain ASCII and the two quotes; escapes and longer UTF-8 sequences make the array
    // grow.
    result.reserve(text.size() + 2);
    result += '"';
    for (const QChar character : text) {
        const ushort code = character.unicode();
        switch (code) {
        case '"':
            result += "\\\"";
            break;
        case '\\':
            result += "\\\\";
            break;
        case '\b':
            result += "\\b";
            break;
        case '\f':
            result += "\\f";
            break;
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        default:
            // The loop sees a surrogate pair as two separate halves. Each gets its own escape, and
            // a JSON reader joins the two again.
            if (code < 0x20 || (code >= 0xd800 && code < 0xe000)) {
                // Control characters, and surrogates that UTF-8 could not carry on their own.
                result += "\\u";
                // Four hex digits, highest first: 0x1f becomes "001f".
                for (int shift = 12; shift >= 0; shift -= 4)
                    result += hexDigits[(code >> shift) & 0xf];
            } else {
                result += QString(character).toUtf8();
            }
        }
    }
    result += '"';
    return result;
}
