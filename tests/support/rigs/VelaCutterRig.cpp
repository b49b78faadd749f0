/*
 * Builds a printer and a cutter driver, moves each to its own thread and records what the cutter
 * reports. The signals are received with the rig as context, so the records are written in the
 * rig's thread and need no lock, but they grow only while that thread handles events. Calls into
 * the drivers are mostly posted to their threads, blocking where a result is needed. start() must
 * come first, since the other steps use the driver pointers it sets.
 */
#include "VelaCutterRig.h"

#include "OrlaCutter.h"
#include "VelaCutter.h"
#include "VelaPrinter_DNP.h"
#include "VelaTestStep.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QtTest>

VelaCutterRig::Setup VelaCutterRig::Setup::vela()
{
    // The printer's id appears twice and both must agree: the text "1452:8b01" for the simulator
    // is 0x14528b01 for the driver.
    return {QStringLiteral("vela"), QStringLiteral("1452:8b01"), 0x14528b01, 0xf1e75c04,
            [](quint32 usbId) -> AbstractCutter* { return new VelaCutter(usbId); }};
}

VelaCutterRig::Setup VelaCutterRig::Setup::orla()
{
    return {QStringLiteral("orla"), QStringLiteral("1343:0003"), 0x13430003, 0xf1e75cc3,
            [](quint32 usbId) -> AbstractCutter* { return new OrlaCutter(usbId); }};
}

VelaCutterRig::VelaCutterRig(const Setup& setup)
    : m_setup(setup)
{
}

VelaCutterRig::~VelaCutterRig()
{
    // Ends the threads while m_simulator still exists, as members are destroyed only after this
    // body.
    stopDrivers();
}

void VelaCutterRig::start(const QStringList& simulatorArguments)
{
    VelaTestSimulator::Options options;
    options.printerId = m_setup.printerId;
    options.extraArguments = QStringList{"--cutter", m_setup.cutter} + simulatorArguments;
    // A failed check leaves only this function, before any driver exists; the caller notices
    // through VELA_STEP.
    QVERIFY(m_simulator.start(options.timeScaled()));
    startDrivers();
}

void VelaCutterRig::restartDrivers()
{
    stopDrivers();
    startDrivers();
}

void VelaCutterRig::reconnectCutter()
{
    QVERIFY(m_simulator.inject("cutter unplug"));
    // An idle link notices the loss at its next write.
    executeCommand("motorsOff");
    // Without VELA_STEP a failed wait would return here and the cutter would be plugged in
    // regardless.
    VELA_STEP(waitForState("WaitForConnection"));
    QVERIFY(m_simulator.inject("cutter plug"));
    waitForState("Idle");
}

void VelaCutterRig::startDrivers()
{
    // m_history and m_sheetEvents are kept, so they span a restart. Clearing m_lastState lets the
    // new driver's first state count even if it equals the old driver's last.
    m_status.clear();
    m_states.clear();
    m_lastState.clear();
    m_printerThread = new QThread;
    m_printerThread->setObjectName("PrinterThread");
    m_cutterThread = new QThread;
    m_cutterThread->setObjectName("CutterThread");
    m_printer = new VelaPrinter_DNP(m_setup.printerUsbId);
    m_cutter = m_setup.createDriver(m_setup.cutterUsbId);
    m_cutter->setPrinter(m_printer);
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted);
    connect(m_cutter, &VelaDevice::statusChanged, this, [this](const QVariantMap& status) {
        m_status = status;
        const QString state = status.value("cutterStatus").toString();
        // Repeated reports of one state are recorded once. A report without cutterStatus empties
        // m_lastState, so the same state after it is recorded again.
        if (!state.isEmpty() && m_lastState != state) {
            m_states << state;
            m_history << state;
        }
        m_lastState = state;
    });
    connect(m_cutter, &AbstractCutter::sheetHandedOver, this,
            [this](int sheet) { m_sheetEvents << QString("%1 handed over").arg(sheet); });
    connect(m_cutter, &AbstractCutter::sheetCut, this,
            [this](int sheet) { m_sheetEvents << QString("%1 cut").arg(sheet); });
    connect(m_cutter, &AbstractCutter::sheetLost, this,
            [this](int sheet) { m_sheetEvents << QString("%1 lost").arg(sheet); });
    connect(m_cutter, &AbstractCutter::sheetRejected, this,
            [this](int sheet) { m_sheetEvents << QString("%1 rejected").arg(sheet); });
    // The move comes after the connections and before the threads start, so no early signal is
    // missed.
    m_printer->moveToThread(m_printerThread);
    m_cutter->moveToThread(m_cutterThread);
    // Each driver ends in its own thread, once its loop has returned.
    connect(m_printerThread, &QThread::finished, m_printer, &QObject::deleteLater);
    connect(m_cutterThread, &QThread::finished, m_cutter, &QObject::deleteLater);
    m_printerThread->start();
    m_cutterThread->start();
    // Queued, so that mainLoop runs in the cutter's thread once its event loop is up.
    QMetaObject::invokeMethod(m_cutter, &AbstractCutter::mainLoop, Qt::QueuedConnection);
    QTRY_VERIFY2_WITH_TIMEOUT(m_states.contains("Idle"), qPrintable(m_simulator.log()), stateTimeoutMs);
    // Drops everything up to the first Idle, so the next wait needs a state entered after it.
    m_states.erase(m_states.begin(), m_states.begin() + m_states.indexOf("Idle") + 1);
}

void VelaCutterRig::stopDrivers()
{
    // The cutter ends first because it holds a pointer to the printer. Null threads are skipped,
    // which allows a stop before any start.
    for (QThread* thread : {m_cutterThread, m_printerThread}) {
        if (!thread)
            continue;
        thread->requestInterruption();
        thread->quit();
        // Once wait() returns, the deleteLater() calls tied to finished have been carried out, so
        // m_cutter and m_printer dangle until they are reset below.
        thread->wait();
    }
    // Status reports still queued from the drivers that have gone must not reach the next ones.
    QCoreApplication::sendPostedEvents();
    delete m_cutterThread;
    delete m_printerThread;
    m_cutterThread = nullptr;
    m_printerThread = nullptr;
    m_cutter = nullptr;
    m_printer = nullptr;
}

void VelaCutterRig::waitForState(const QString& state, int timeoutMs)
{
    QTRY_VERIFY2_WITH_TIMEOUT(m_states.contains(state), qPrintable(state), timeoutMs);
    // Only the part up to the first match goes: with A, B, A recorded, waiting for A leaves B, A.
    m_states.erase(m_states.begin(), m_states.begin() + m_states.indexOf(state) + 1);
}

void VelaCutterRig::catchUpWithDriver()
{
    // Blocks until the driver's thread gets to the no-op, by which time its earlier reports are in
    // the rig's queue. Calling this from the driver's own thread would deadlock.
    QMetaObject::invokeMethod(
        m_cutter, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this);
}

void VelaCutterRig::executeCommand(const QString& command)
{
    QMetaObject::invokeMethod(
        m_cutter, [this, command] { emit m_cutter->executeCommand(command); }, Qt::QueuedConnection);
}

bool VelaCutterRig::printSheet(const QImage& prepared, const KAV_StickerCutPath& path)
{
    // The path has to be set before the print, whose printingStarted signal reaches the cutter.
    m_cutter->setCutPath(path);
    bool printed = false;
    QMetaObject::invokeMethod(
        m_printer, [this, prepared] { return m_printer->printImage(prepared); }, Qt::BlockingQueuedConnection,
        &printed);
    return printed;
}

bool VelaCutterRig::printQueuedSheet(int sheet, const QImage& prepared, const KAV_StickerCutPath& path)
{
    // Announced before the print, so the cutter knows the sheet when printingStarted arrives; a
    // refused print takes it back below.
    m_cutter->expectSheet(sheet, path);
    bool printed = false;
    QMetaObject::invokeMethod(
        m_printer, [this, prepared] { return m_printer->printImage(prepared); }, Qt::BlockingQueuedConnection,
        &printed);
    if (!printed)
        m_cutter->withdrawSheet(sheet);
    return printed;
}

void VelaCutterRig::announceHeldSheet()
{
    // The lambda carries its own pointer, so when it runs later it does not depend on the rig's
    // m_cutter.
    AbstractCutter* cutter = m_cutter;
    QMetaObject::invokeMethod(
        cutter, [cutter] { emit cutter->printerHoldsSheet(); }, Qt::QueuedConnection);
}

// The report comes back through a reference because QVERIFY needs a function that returns void. It
// stays untouched when a check fails.
void VelaCutterRig::printAndCut(const QImage& prepared, const KAV_StickerCutPath& path, int sheet, QJsonObject& report)
{
    QVERIFY(printSheet(prepared, path));
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_simulator.cutReportFile(sheet)), qPrintable(m_simulator.log()),
                              sheetTimeoutMs);
    report = m_simulator.cutReport(sheet);
}
