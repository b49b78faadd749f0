#pragma once

#include "VelaRoadClient.h"
#include "VelaServiceProcess.h"
#include "VelaTestSimulator.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QMetaType>

#include <memory>

// The whole road of an order with the Vela cutter: vela-service with vela-hwsim's DS620 and Vela
// cutter, a login made with vela-accounts, and the kiosk's requests. Its checks use QVERIFY and
// QTRY_VERIFY, so a test calls its waiting steps through VELA_STEP.
class VelaWholeRoad
{
public:
    static constexpr double boundPixels = 3.0;

    // The machine a road runs on: the service's hardware setup with the simulator's cutter and
    // printer, and how far that cutter's knife may stray from the printed line.
    struct Machine
    {
        QString hardwareSetup;
        QString cutter;
        QString printerId;
        double boundPixels = 0;
    };
    static const Machine vela;
    static const Machine orla;

    // A motif on white, for a cut traced around the white.
    static QByteArray photoJpeg();
    // A motif on a transparent ground.
    static QByteArray stickerPng();

    // The service's port and a login; once per test process.
    void prepare();
    // The simulator with simulatorArguments and the service on machine, up to an idle cutter and a
    // known print count. A sheet prints in printTimeMs at product speed (0: the rig's usual time),
    // scaled like the service's delays.
    void start(const QStringList& simulatorArguments, int printTimeMs = 0, const Machine& machine = vela);
    // Ends both programs; their output goes to the test log when the test failed.
    void stop();
    // Stops the service and starts it again on the running simulator, up to an idle cutter.
    void restartService();
    // kill -9 of the service, and its start again on the same settings, queue and simulator, up to
    // the moment it listens (checks with QTRY_VERIFY).
    void killService();
    void startService();

    const VelaRoadClient& kiosk() const;
    // A session of the prepared login.
    QByteArray login() const;
    void waitForCutReport(int sheet);
    VelaTestSimulator* simulator() const;

private:
    quint16 m_port = 0;
    QString m_queue;
    QString m_accessKey;
    std::unique_ptr<VelaTestSimulator> m_simulator;
    std::unique_ptr<VelaServiceProcess> m_service;
    std::unique_ptr<VelaRoadClient> m_kiosk;
};

Q_DECLARE_METATYPE(VelaWholeRoad::Machine)
