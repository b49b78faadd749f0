#pragma once

#include "VelaServiceProcess.h"
#include "VelaTestHttpClient.h"
#include "VelaTestSimulator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// The whole road of an order: vela-service with vela-hwsim's DS620 and Vela cutter, a login made
// with vela-accounts, and the API requests of a kiosk. Its checks use QVERIFY and QTRY_VERIFY, so
// a test calls its waiting steps through VELA_STEP.
class VelaWholeRoad
{
public:
    static const QByteArray api;
    static constexpr double boundPixels = 6.0;
    static constexpr int orderTimeoutMs = 240000;

    // A motif on white, for a cut traced around the white.
    static QByteArray photoJpeg();
    // A motif on a transparent ground.
    static QByteArray stickerPng();

    // The service's port and a login; once per test process.
    void prepare();
    // The simulator with simulatorArguments and the service, up to an idle cutter and a known
    // print count.
    void start(const QStringList& simulatorArguments);
    // Ends both programs; their output goes to the test log when the test failed.
    void stop();

    QByteArray login();
    VelaTestHttpClient::Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                         const QByteArray& rovaId, const QByteArray& contentType);
    bool upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes, const QByteArray& type);
    bool sendOrder(const QByteArray& rovaId, const QJsonObject& order);
    QJsonObject status();

    void waitForDone(const QByteArray& rovaId);
    void waitForStatus(const QString& key, const QString& value);
    void waitForCutReport(int sheet);
    // The simulator's account of how the knife went over sheet number sheet; empty when there is none.
    QJsonObject cutReport(int sheet) const;
    VelaTestSimulator* simulator() const;

private:
    QString cutReportFile(int sheet) const;

    quint16 m_port = 0;
    QString m_queue;
    QString m_accessKey;
    std::unique_ptr<VelaTestSimulator> m_simulator;
    std::unique_ptr<VelaServiceProcess> m_service;
};
