/*
 * Maps service command names to actions of the cutter driver: some send command text to the unit,
 * some post a value from VelaCutterStates, and cutPaper calls the driver directly. Names that
 * start with "scan" go on to scan(), which has its own table. Nothing is returned, so a caller
 * cannot tell an unknown name from one carried out.
 */
#include "VelaServiceCommands.h"

#include "VelaCutter.h"
#include "VelaCutterStates.h"

#include <QHash>

#include <atomic>

using namespace VelaCutterStates;

namespace {

// "GD;MZ;" goes out once per process, before the first scan.
std::atomic<bool> scanStarted{false};

} // namespace

VelaServiceCommands::VelaServiceCommands(VelaCutter& cutter)
    : m_cutter(cutter)
{
}

void VelaServiceCommands::run(const QString& command)
{
    if (command == "formatEvents") {
        m_cutter.sendCommand("FMT;");
        // The driver's list has to go too: new records are dropped when their number is already in
        // it, so old entries would hide them.
        m_cutter.m_reports.clearEvents();
        m_cutter.setStatus("events", m_cutter.m_reports.events());
        m_cutter.publishStatus();
    } else if (command == "eject") {
        m_cutter.sendCommand("EJECT;");
    } else if (command == "events") {
        m_cutter.sendCommand(QString("EVT%1;").arg(0));
    } else if (command == "enableService") {
        m_cutter.post(WaitForConnection);
    } else if (command == "disableService") {
        m_cutter.post(WaitForService);
    } else if (command == "calibrate") {
        m_cutter.post(StartCalibration);
    } else if (command == "motorsOff") {
        m_cutter.sendCommand("OFF;");
    } else if (command == "manualPaper1") {
        m_cutter.sendCommand("ML;GU;EU;");
    } else if (command == "manualPaper2") {
        m_cutter.sendCommand("GD;FEED;");
    } else if (command == "cutPaper") {
        m_cutter.cutPaper();
    } else if (command.startsWith("scan")) {
        scan(command);
    }
}

void VelaServiceCommands::scan(const QString& command)
{
    static const QHash<QString, QString> scans = {{"scanNorth", ";SMN;PMSY=1;"},
                                                  {"scanSouth", ";SMS;PMSY=1;"},
                                                  {"scanEast", ";SME;PMSX=1;"},
                                                  {"scanWest", ";SMW;PMSX=1;"}};
    // Returns before the flag is touched, so an unknown scan name does not use up the one-time
    // "GD;MZ;".
    if (!scans.contains(command))
        return;
    // exchange() sets the flag and returns its former value in one step, so one caller alone sees
    // false, even with several threads.
    if (!scanStarted.exchange(true))
        m_cutter.sendCommand("GD;MZ;");
    m_cutter.sendCommand(scans.value(command));
}
