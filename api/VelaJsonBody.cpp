/*
 * Reads a request's whole body on construction and keeps the parsed document or, failing that, the
 * parser's error text for the refusal.
 */
#include "VelaJsonBody.h"

#include "VelaApiResponse.h"

#include <QIODevice>
#include <QJsonObject>

VelaJsonBody::VelaJsonBody(QIODevice* body)
{
    QJsonParseError error;
    m_document = QJsonDocument::fromJson(body->readAll(), &error);
    if (m_document.isNull())
        m_parserError = error.errorString();
}

QVariantMap VelaJsonBody::object() const
{
    // A top-level array gives an empty map here, just as a failed parse does.
    return m_document.object().toVariantMap();
}

QByteArray VelaJsonBody::refusal() const
{
    return VelaApiResponse::error(VelaApiError::InvalidJson, m_parserError);
}
