#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QVariant>

// The JSON text the service writes (API answers, "order.json"): four spaces per nesting level,
// one member or element per line, ": " after each key, object members in ascending key order and
// a final line feed.
class VelaJsonWriter
{
public:
    static QByteArray write(const QJsonDocument& document);
    static QByteArray write(const QJsonValue& value);
    static QByteArray writeVariant(const QVariant& value);

    // A JSON string literal, quotes included, with quotation marks, backslashes and control
    // characters escaped: safe to embed any text in a hand-built JSON body.
    static QByteArray quoted(const QString& text);
};
