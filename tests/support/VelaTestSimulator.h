#pragma once

#include "VelaTestChildProcess.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A running vela-hwsim on a private device root. start() points VELA_DEVICE_ROOT of the test
// process at it, so drivers created afterwards find the simulated devices; stop() (also run by
// the destructor) ends the simulator and restores the variable.
class VelaTestSimulator
{
public:
    struct Options
    {
        int printTimeMs = 200;
        int cutTimeMs = 50;
        int prints = 400;
        bool autoCut = false;
        QString printerId = QStringLiteral("1452:8b01");
        // Passed on unchanged, for devices and options added later.
        QStringList extraArguments;

        // These options with the model times scaled like the product's delays (VELA_TIME_SCALE),
        // for tests in which the drivers' waits must keep their proportion to the hardware's.
        Options timeScaled() const;
    };

    VelaTestSimulator();
    ~VelaTestSimulator();
    VelaTestSimulator(const VelaTestSimulator&) = delete;
    VelaTestSimulator& operator=(const VelaTestSimulator&) = delete;

    // Starts the simulator and waits until its devices are published.
    bool start();
    bool start(const Options& options);
    void stop();
    bool isRunning() const;

    QString deviceRoot() const;
    QString outputDir() const;
    QString controlSocket() const;
    // What the simulator has logged so far.
    QString log() const;

    // Sends one control line ("printer fault cover-open"); returns the answer lines without the
    // closing "OK"; ok is false when the simulator refused the command or did not answer.
    QStringList command(const QString& line, bool* ok = nullptr);
    // The same, for commands whose only interesting result is success.
    bool inject(const QString& line);
    // Frames the printer has received since the last call: 32 header bytes and, for payloads of
    // at most 64 bytes, the payload; longer payloads are left out.
    struct Frame
    {
        QByteArray header;
        QByteArray payload;
    };
    QList<Frame> takePrinterFrames();
    // The printed sheets in the output directory, oldest first.
    QStringList sheetFiles() const;
    // Where the cutter writes its report of how the knife went over sheet number sheet.
    QString cutReportFile(int sheet) const;
    // That report; empty when none is written within timeoutMs (0: when there is none yet).
    QJsonObject cutReport(int sheet, int timeoutMs = 0) const;

private:
    QTemporaryDir m_root;
    VelaTestChildProcess m_process;
    QByteArray m_previousDeviceRoot;
    bool m_hadDeviceRoot = false;
};
