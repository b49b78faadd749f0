#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QVariantMap>

class QIODevice;

// A request body read whole and parsed as strict JSON. When it is not JSON, the handler answers
// refusal(), which carries the parser's text.
class VelaJsonBody
{
public:
    explicit VelaJsonBody(QIODevice* body);

    explicit operator bool() const { return !m_document.isNull(); }
    const QJsonDocument& document() const { return m_document; }
    QVariantMap object() const;
    QByteArray refusal() const;

private:
    QJsonDocument m_document;
    QString m_parserError;
};
