#pragma once

#include "VelaTestHttpClient.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The kiosk's side of the whole road over real HTTP: logins, uploads, orders and the served
// status. A test calls its waits through VELA_STEP.
class VelaRoadClient
{
public:
    static const QByteArray api;
    // Bounds each wait for the service well inside the test framework's watchdog (300 s for a
    // test function), so that a stall fails with the wait that timed out.
    static constexpr int orderTimeoutMs = 90000;

    VelaRoadClient(quint16 port, const QString& accessKey, const QString& queueDirectory);

    VelaTestHttpClient::Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                         const QByteArray& rovaId = QByteArray(),
                                         const QByteArray& contentType = QByteArray()) const;
    // The session id, empty when the login is refused.
    QByteArray login(const QString& login, const QString& password) const;
    bool upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes,
                const QByteArray& type) const;
    bool sendOrder(const QByteArray& rovaId, const QJsonObject& order) const;
    // Waits (QTRY_VERIFY) until the order's folder carries ".done".
    void waitForDone(const QByteArray& rovaId) const;
    QJsonObject status() const;
    // Waits (QTRY_COMPARE) until the served status holds value under key.
    void waitForStatus(const QString& key, const QString& value) const;

    static QByteArray encoded(const QImage& image, const char* format);
    quint16 port() const;

private:
    quint16 m_port;
    QString m_accessKey;
    QString m_queue;
};
