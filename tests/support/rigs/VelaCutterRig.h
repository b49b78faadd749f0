#pragma once

#include "KAV_StickerCutPath.h"
#include "VelaTestSimulator.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class AbstractCutter;
class QThread;
class VelaPrinter_DNP;

// A cutter driver and the real DNP printer driver, each in its thread, against vela-hwsim's
// printer and the cutter the setup names. It follows the cutter's published status and the
// states it enters. Its waiting steps check with QVERIFY and QTRY_VERIFY, so a test calls them
// through VELA_STEP.
class VelaCutterRig : public QObject
{
    Q_OBJECT

public:
    static constexpr int stateTimeoutMs = 20000;
    static constexpr int sheetTimeoutMs = 60000;

    // Which cutter the simulator plays, with which printer, and the driver for it.
    struct Setup
    {
        // vela-hwsim's --cutter.
        QString cutter;
        // The simulated printer's USB id, and the ids the drivers open.
        QString printerId;
        quint32 printerUsbId = 0;
        quint32 cutterUsbId = 0;
        std::function<AbstractCutter*(quint32 usbId)> createDriver;

        // The Vela unit on a DNP DS620, and the Orla on a Citizen CX.
        static Setup vela();
        static Setup orla();
    };

    explicit VelaCutterRig(const Setup& setup = Setup::vela());
    ~VelaCutterRig() override;

    // Starts the simulator and the drivers, up to an idle cutter.
    void start(const QStringList& simulatorArguments = QStringList());
    // Ends both drivers and starts new ones on the same simulator, as a service restart does.
    void restartDrivers();
    // Pulls the Vela unit's plug and puts it back, up to the driver's new greeting.
    void reconnectCutter();

    // The driver, for connecting to its signals; it lives in its own thread.
    AbstractCutter* cutter() const { return m_cutter; }

    VelaTestSimulator& simulator() { return m_simulator; }
    const QVariantMap& status() const { return m_status; }
    QString statusText(const QString& key) const { return m_status.value(key).toString(); }
    // Every state the driver entered, in order.
    const QStringList& history() const { return m_history; }
    // Waits until the driver has entered state since the last state waited for.
    void waitForState(const QString& state, int timeoutMs = stateTimeoutMs);
    // The states entered since the last state waited for.
    const QStringList& statesSinceWait() const { return m_states; }
    // Runs a no-op in the driver's thread and delivers the status reports it sent before, so
    // that the states recorded are all the driver has entered so far.
    void catchUpWithDriver();
    void executeCommand(const QString& command);

    // Hands the cut path to the cutter and prints the prepared sheet.
    bool printSheet(const QImage& prepared, const KAV_StickerCutPath& path);
    // As the queue does: announces the sheet with its number and path, then prints it; false
    // (and the sheet withdrawn) when the printer refuses it.
    bool printQueuedSheet(int sheet, const QImage& prepared, const KAV_StickerCutPath& path);
    // The queue's sheets the driver reported, in order, as "<number> <event>": "handed over",
    // "cut", "lost", "rejected".
    const QStringList& sheetEvents() const { return m_sheetEvents; }
    // Tells the driver, in its own thread, that the printer holds a sheet, as its idle watch does.
    void announceHeldSheet();
    // Prints the sheet and waits for the simulator's report of sheet number sheet.
    void printAndCut(const QImage& prepared, const KAV_StickerCutPath& path, int sheet, QJsonObject& report);

private:
    void startDrivers();
    void stopDrivers();

    Setup m_setup;
    VelaTestSimulator m_simulator;
    QThread* m_printerThread = nullptr;
    QThread* m_cutterThread = nullptr;
    VelaPrinter_DNP* m_printer = nullptr;
    AbstractCutter* m_cutter = nullptr;
    QVariantMap m_status;
    QStringList m_states; // entered since the last waitForState
    QStringList m_history;
    QStringList m_sheetEvents;
    QString m_lastState;
};
