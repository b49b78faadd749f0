#pragma once

#include "KAV_StickerCutPath.h"
#include "VelaTestSimulator.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QThread;
class VelaCutter;
class VelaPrinter_DNP;

// The Vela driver and the real DNP printer driver, each in its thread, against vela-hwsim's
// printer and Vela cutter. It follows the cutter's published status and the states it enters.
class VelaCutterRig : public QObject
{
    Q_OBJECT

public:
    static constexpr int sheetTimeoutMs = 60000;

    VelaCutterRig() = default;
    ~VelaCutterRig() override;

    // Starts the simulator with a Vela cutter and the drivers; true once the cutter is idle.
    bool start(const QStringList& simulatorArguments = QStringList());
    // Ends both drivers and starts new ones on the same simulator, as a service restart does.
    bool restartDrivers();
    // Pulls the cutter's plug and puts it back; true once the driver has greeted it again.
    bool reconnectCutter();

    VelaTestSimulator& simulator() { return m_simulator; }
    const QVariantMap& status() const { return m_status; }
    QString statusText(const QString& key) const { return m_status.value(key).toString(); }
    bool waitForStatus(const QString& key, const QVariant& value, int timeoutMs = 20000);
    // Waits until the driver has entered state since the last state waited for.
    bool waitForState(const QString& state, int timeoutMs = 20000);
    void executeCommand(const QString& command);

    // Hands the cut path to the cutter and prints the prepared sheet.
    bool printSheet(const QImage& prepared, const KAV_StickerCutPath& path);
    // The simulator's report of how sheet number sheet was cut; empty when there is none.
    QJsonObject cutReport(int sheet, int timeoutMs = sheetTimeoutMs);

private:
    bool startDrivers();
    void stopDrivers();

    VelaTestSimulator m_simulator;
    QThread* m_printerThread = nullptr;
    QThread* m_cutterThread = nullptr;
    VelaPrinter_DNP* m_printer = nullptr;
    VelaCutter* m_cutter = nullptr;
    QVariantMap m_status;
    QStringList m_states;
    QString m_lastState;
};
