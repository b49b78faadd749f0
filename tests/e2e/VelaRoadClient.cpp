/*
 * Speaks the kiosk's part of the HTTP interface, with each call going through request(). A test
 * logs in first and hands the returned rovaId to upload() and sendOrder(), which tie pictures and
 * order to that session. Completion is not asked over HTTP: waitForDone() watches the queue
 * directory on disk, so the client must run on the service's machine.
 */
#include "VelaRoadClient.h"

#include "VelaRoadWait.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QtTest>

const QByteArray VelaRoadClient::api = "/rova/2.3/api";

VelaRoadClient::VelaRoadClient(quint16 port, const QString& accessKey, const QString& queueDirectory)
    : m_port(port)
    , m_accessKey(accessKey)
    , m_queue(queueDirectory)
{
}

// Every call opens a connection of its own, so a restart of the service between two calls leaves
// no stale connection behind. If connecting fails, the result is a default Response.
VelaTestHttpClient::Response VelaRoadClient::request(const QByteArray& method, const QByteArray& path,
                                                     const QByteArray& body, const QByteArray& rovaId,
                                                     const QByteArray& contentType) const
{
    VelaTestHttpClient client;
    if (!client.connectToServer(m_port))
        return VelaTestHttpClient::Response();
    VelaTestHttpClient::Headers headers;
    // Empty arguments leave their header out altogether, as login needs, which has no session yet.
    if (!rovaId.isEmpty())
        headers << qMakePair(QByteArray("rovaId"), rovaId);
    if (!contentType.isEmpty())
        headers << qMakePair(QByteArray("Content-Type"), contentType);
    return client.request(method, api + path, body, headers);
}

QByteArray VelaRoadClient::login(const QString& login, const QString& password) const
{
    const QJsonObject credentials{{"login", login}, {"password", password}, {"apiAccessKey", m_accessKey}};
    const auto response =
        request("POST", "/account/session", QJsonDocument(credentials).toJson(), QByteArray(), "application/json");
    if (response.statusCode != 200)
        qWarning("login refused: %d %s", response.statusCode, response.body.constData());
    // A refusal is only logged above; the empty result comes from the body lacking session.rovaId.
    const QJsonObject session = QJsonDocument::fromJson(response.body).object().value("session").toObject();
    return session.value("rovaId").toString().toLatin1();
}

// Any 2xx status counts, as 201 / 100 is 2, but only with a complete response. The name goes into
// the path unescaped, so it must already be fit for a URL.
bool VelaRoadClient::upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes,
                            const QByteArray& type) const
{
    const auto response = request("POST", "/photos/" + name, bytes, rovaId, type);
    return response.complete && response.statusCode / 100 == 2;
}

bool VelaRoadClient::sendOrder(const QByteArray& rovaId, const QJsonObject& order) const
{
    const auto response = request("POST", "/orders", QJsonDocument(order).toJson(), rovaId, "application/json");
    return response.complete && response.statusCode / 100 == 2;
}

void VelaRoadClient::waitForDone(const QByteArray& rovaId) const
{
    const QString done = QDir(m_queue).filePath(QString::fromLatin1(rovaId) + ".done");
    // The marker is a directory named after the order, "<rovaId>.done"; a plain file of that name
    // does not end the wait.
    VELA_WAIT_FOR(QFileInfo(done).isDir(), orderTimeoutMs,
                  QStringLiteral("order %1 to be done").arg(QString::fromLatin1(rovaId)));
}

QJsonObject VelaRoadClient::status() const
{
    // An answer that is not a JSON object gives an empty one, so waits built on this simply poll
    // again.
    return QJsonDocument::fromJson(request("GET", "/status", QByteArray()).body).object();
}

void VelaRoadClient::waitForStatus(const QString& key, const QString& value) const
{
    QString last;
    // The variant turns numbers and booleans into text, so 3 matches "3" and true matches "true".
    // last keeps the value read most recently for the failure message.
    VELA_WAIT_FOR((last = status().value(key).toVariant().toString()) == value, orderTimeoutMs,
                  QStringLiteral("status '%1' to be '%2' (it is '%3')").arg(key, value, last));
}

QByteArray VelaRoadClient::encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // 92 is the JPEG quality; PNG stays lossless whatever the number, which the colour matching of
    // the order ledger relies on.
    image.save(&buffer, format, 92);
    return bytes;
}

quint16 VelaRoadClient::port() const
{
    return m_port;
}
