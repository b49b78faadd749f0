/*
 * Runs the real web server with the Rova API inside the test process and gives tests what they
 * need to talk to it. The constructor starts the server; connect() then hands out HTTP clients for
 * its port, and the session helpers log in over such a client with the accounts and key that
 * accessKey() has made.
 */
#include "VelaRovaTestServer.h"

#include "VelaCredentials.h"
#include "VelaRovaServer.h"
#include "VelaSettings.h"
#include "VelaWebserver.h"

#include <QBuffer>
#include <QImage>
#include <QJsonObject>

VelaRovaTestServer::VelaRovaTestServer()
    : m_api(new VelaRovaServer)
{
    // Port 0 lets the system choose a free one, which port() reports. m_webserver is declared
    // before m_api and so is initialised first; it can be made only here, once m_api is set.
    m_webserver = std::make_unique<VelaWebserver>(quint16(0), true, m_api);
}

VelaRovaTestServer::~VelaRovaTestServer() = default;

VelaRovaServer* VelaRovaTestServer::api() const
{
    return m_api;
}

VelaWebserver* VelaRovaTestServer::webserver() const
{
    return m_webserver.get();
}

quint16 VelaRovaTestServer::port() const
{
    return m_webserver->serverPort();
}

std::unique_ptr<VelaTestHttpClient> VelaRovaTestServer::connect() const
{
    auto client = std::make_unique<VelaTestHttpClient>();
    client->connectToServer(port());
    return client;
}

QString VelaRovaTestServer::accessKey()
{
    // The initialiser of a static local runs once, so later calls and other instances get the same
    // key and add no second account.
    static const QString key = [] {
        VelaCredentials credentials;
        credentials.addAccount(login, password);
        credentials.addAccount(operatorLogin, operatorPassword, VelaCredentials::Role::Operator);
        return credentials.addClient(clientDescription);
    }();
    return key;
}

QByteArray VelaRovaTestServer::loginBody(const QString& login, const QString& password, const QString& accessKey)
{
    return QJsonDocument(QJsonObject{{"login", login}, {"password", password}, {"apiAccessKey", accessKey}})
        .toJson(QJsonDocument::Compact);
}

QString VelaRovaTestServer::openSession() const
{
    const auto client = connect();
    const auto response = client->post(path("/account/session"), loginBody(login, password, accessKey()));
    // A missing member reads as an empty object or string, so a refused login ends as an empty id.
    return json(response).object().value("session").toObject().value("rovaId").toString();
}

QString VelaRovaTestServer::openOperatorSession() const
{
    const auto client = connect();
    const auto response =
        client->post(path("/account/session"), loginBody(operatorLogin, operatorPassword, accessKey()));
    return json(response).object().value("session").toObject().value("rovaId").toString();
}

QString VelaRovaTestServer::sessionDirectory()
{
    return VelaSettings::instance()->sessionDirectory();
}

QString VelaRovaTestServer::queueDirectory()
{
    return VelaSettings::instance()->queueDirectory();
}

QByteArray VelaRovaTestServer::path(const QByteArray& relative)
{
    return "/rova/2.3/api" + relative;
}

QByteArray VelaRovaTestServer::picture(const char* format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

QJsonDocument VelaRovaTestServer::json(const VelaTestHttpClient::Response& response)
{
    return QJsonDocument::fromJson(response.body);
}
