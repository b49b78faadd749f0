#pragma once

#include "VelaTestHttpClient.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <memory>

class VelaRovaServer;
class VelaWebserver;

// A real web server with the Rova API on a free loopback port, and the credentials of a kiosk
// account, an operator account and one client, created once per test process in the private
// test home.
class VelaRovaTestServer
{
public:
    static constexpr const char* login = "alice";
    static constexpr const char* password = "correct horse battery staple";
    static constexpr const char* operatorLogin = "olga";
    static constexpr const char* operatorPassword = "operator's own secret";
    static constexpr const char* clientDescription = "Kiosk at the entrance";

    VelaRovaTestServer();
    ~VelaRovaTestServer();

    VelaRovaServer* api() const;
    VelaWebserver* webserver() const;
    quint16 port() const;
    // A client connected to the server.
    std::unique_ptr<VelaTestHttpClient> connect() const;

    // The access key of the test client; made with the accounts on first use.
    static QString accessKey();
    static QByteArray loginBody(const QString& login, const QString& password, const QString& accessKey);
    // Logs in with the test credentials of the kiosk (or the operator) account and returns the
    // session id (empty on failure).
    QString openSession() const;
    QString openOperatorSession() const;

    static QString sessionDirectory();
    static QString queueDirectory();

    static QByteArray path(const QByteArray& relative);
    // A small picture of one colour, encoded in format ("PNG", "JPEG").
    static QByteArray picture(const char* format, int width = 8, int height = 6);
    static QJsonDocument json(const VelaTestHttpClient::Response& response);

private:
    std::unique_ptr<VelaWebserver> m_webserver;
    VelaRovaServer* m_api;
};
