/*
 * Runs a cutter from its own thread: a loop reads replies, splits them at ";" and feeds them to a
 * state machine, while connection changes, print starts and service switching are turned into
 * state changes. Beside it runs the bookkeeping of sheets: announced paths wait in a list, a
 * print's start marks the first as under way, taking over moves it into the held slot, and
 * cutting, losing, rejecting or releasing the sheet empties that slot. List and slot are guarded
 * by one lock. A failed read, a failed write and a missed reply all end in communicationError,
 * which closes the link for the loop to reopen.
 */
#include "AbstractCutter.h"

#include "VelaCutterLog.h"
#include "VelaPrinter.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
// The size of one read, not a limit on a reply: a burst of 600 bytes takes at least three reads,
// and the pieces are joined in the input buffer before lines are split off.
constexpr int readChunk = 256;
}

// One record shared by all cutters of the process. Its users read it at the moment they start a
// wait, so a changed value applies from the next wait on.
AbstractCutter::Timing& AbstractCutter::timing()
{
    static Timing record;
    return record;
}

AbstractCutter::AbstractCutter(quint32 usbId, QObject* parent)
    : VelaDevice(usbId, parent)
    , m_replyTimer(new QTimer(this))
    , m_idleWatch(new QTimer(this))
{
    // For receivers of leftoverCutsFound in other threads.
    qRegisterMetaType<QList<int>>();
    qCDebug(velaCutter, "Cuttertype: %s", qUtf8Printable(deviceTypeName(getDeviceType())));
    initStatus();
    // Both timers are children of the cutter, so they move with it to its thread. The reply timer
    // fires once per wait; the idle watch repeats until it is stopped.
    m_replyTimer->setSingleShot(true);
    connect(m_replyTimer, &QTimer::timeout, this, &AbstractCutter::replyTimedOut);
    connect(m_idleWatch, &QTimer::timeout, this, &AbstractCutter::checkIdlePrinter);
    // Before the driver's own reaction, so that the sheet is known as printing when it acts.
    connect(this, &AbstractCutter::printingStarted, this, &AbstractCutter::notePrintingStarted, Qt::DirectConnection);
}

void AbstractCutter::setPrinter(VelaPrinter* printer)
{
    m_printer = printer;
}

VelaPrinter* AbstractCutter::printer() const
{
    return m_printer;
}

void AbstractCutter::setCutPath(const KAV_StickerCutPath& cutPath)
{
    QMutexLocker locker(&m_cutPathLock);
    m_cutPath = cutPath;
}

KAV_StickerCutPath AbstractCutter::cutPath() const
{
    QMutexLocker locker(&m_cutPathLock);
    // Sheet number 0 means that the queue did not announce the held sheet, or that none is held;
    // then the path of setCutPath applies.
    return m_held.sheet != 0 ? m_held.cutPath : m_cutPath;
}

void AbstractCutter::expectSheet(int sheet, const KAV_StickerCutPath& cutPath)
{
    QMutexLocker locker(&m_cutPathLock);
    m_waiting.append(QueuedSheet{sheet, cutPath});
}

void AbstractCutter::withdrawSheet(int sheet)
{
    QMutexLocker locker(&m_cutPathLock);
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(),
                                   [sheet](const QueuedSheet& queued) { return queued.sheet == sheet; }),
                    m_waiting.end());
}

// Removes the path as well as returning it, so it must run once per sheet of the queue. A second
// call would use up the path of the next sheet.
AbstractCutter::QueuedSheet AbstractCutter::takeWaiting()
{
    QMutexLocker locker(&m_cutPathLock);
    return m_waiting.isEmpty() ? QueuedSheet() : m_waiting.takeFirst();
}

// Path and origin change under one lock, so a thread asking for cutPath gets the path of the old
// sheet or of the new one, not a mixture.
void AbstractCutter::hold(const QueuedSheet& sheet, SheetOrigin origin)
{
    QMutexLocker locker(&m_cutPathLock);
    m_held = sheet;
    m_heldOrigin = origin;
}

void AbstractCutter::notePrintingStarted()
{
    // The flag set by printImage is used up by one print start, so the following start counts as a
    // sheet of the queue again.
    if (m_ownPrintRequested) {
        m_ownPrintRequested = false;
        m_ownPrintBegun = true;
        return;
    }
    // Never meant to happen: a print starts only once the printer has handed the last sheet over.
    if (m_queuePrintBegun) {
        // The path of the overprinted sheet must leave the list. If sheet 7 stayed first, the
        // cutter would take sheet 8 from the printer and cut it along the outline of 7.
        const int previous = takeWaiting().sheet;
        qCWarning(velaCutter, "AbstractCutter: sheet %d lost in the printer: printed over by the next sheet", previous);
        emit sheetLost(previous, QStringLiteral("printer: sheet overprinted"));
    }
    m_queuePrintBegun = true;
}

// Settles whose sheet is coming from the flags that notePrintingStarted left, and clears the flag
// it uses. The queue's sheet goes first; its path is moved from the waiting list into the held
// slot before sheetTakenOver is emitted, so a receiver called directly finds cutPath already set.
AbstractCutter::SheetOrigin AbstractCutter::takeSheetOver()
{
    if (m_queuePrintBegun) {
        m_queuePrintBegun = false;
        const QueuedSheet sheet = takeWaiting();
        hold(sheet, SheetOrigin::Queue);
        emit sheetTakenOver(sheet.sheet);
    } else if (m_ownPrintBegun) {
        m_ownPrintBegun = false;
        hold(QueuedSheet(), SheetOrigin::Cutter);
    } else {
        qCWarning(velaCutter,
                  "AbstractCutter: a sheet that nobody printed waits in the printer; it is taken over "
                  "and ejected uncut");
        hold(QueuedSheet(), SheetOrigin::Stray);
    }
    return m_heldOrigin;
}

AbstractCutter::SheetOrigin AbstractCutter::heldSheet() const
{
    return m_heldOrigin;
}

// The sheet stays held after this report, since registration, cutting and the final report still
// need its number and path.
void AbstractCutter::completeHandOver()
{
    if (m_heldOrigin == SheetOrigin::Queue)
        emit sheetHandedOver(m_held.sheet);
}

bool AbstractCutter::sheetAnnounced() const
{
    return m_queuePrintBegun;
}

void AbstractCutter::registerSheet(const QString& marks, double angleDegrees, double residualMetres,
                                   const QString& knifeOffset)
{
    // Sheets of any origin enter the record, with the calibration state of this moment; the hint
    // is read after that, and the report goes out for a sheet of the queue alone.
    const QVariantMap record = m_registration.record(marks, angleDegrees, residualMetres, knifeOffset,
                                                     getStatusValue(QStringLiteral("cutterCalibrated")).toString());
    setStatus(VelaSheetRegistration::hintKey, m_registration.hint());
    if (m_heldOrigin == SheetOrigin::Queue)
        emit sheetRegistered(m_held.sheet, record);
}

void AbstractCutter::beginCut(int knifeCommands)
{
    if (m_heldOrigin == SheetOrigin::Queue)
        emit sheetCutBegun(m_held.sheet, knifeCommands);
}

void AbstractCutter::finishSheet()
{
    if (m_heldOrigin == SheetOrigin::Queue)
        emit sheetCut(m_held.sheet);
    // Forgetting comes after the report, which needs the number. It also lets a later releaseSheet
    // find nothing held, so a sheet that was cut is not reported lost when it leaves.
    forgetHeldSheet();
}

void AbstractCutter::loseSheet(const QString& reason)
{
    if (m_heldOrigin == SheetOrigin::Queue) {
        qCWarning(velaCutter, "AbstractCutter: sheet %d lost in the cutter: %s", m_held.sheet, qUtf8Printable(reason));
        emit sheetLost(m_held.sheet, reason);
    }
    // A print of the cutter's own is given up with the held sheet, while the flag for a sheet of
    // the queue is left standing.
    m_ownPrintBegun = false;
    forgetHeldSheet();
}

void AbstractCutter::loseSheets(const QString& reason)
{
    // With sheet 4 held and sheet 5 begun in the printer, this reports 4 and the lines below
    // report 5; loseSheet alone would leave 5 to be taken later.
    loseSheet(reason);
    if (!m_queuePrintBegun)
        return;
    m_queuePrintBegun = false;
    const int sheet = takeWaiting().sheet;
    qCWarning(velaCutter, "AbstractCutter: sheet %d lost in the printer: %s", sheet, qUtf8Printable(reason));
    emit sheetLost(sheet, reason);
}

void AbstractCutter::rejectSheet(const QString& reason)
{
    if (m_heldOrigin == SheetOrigin::Queue) {
        qCWarning(velaCutter, "AbstractCutter: sheet %d rejected: %s", m_held.sheet, qUtf8Printable(reason));
        emit sheetRejected(m_held.sheet, reason);
    }
    // Unlike loseSheet, this leaves the print flags alone: a sheet already begun in the printer
    // can still be taken over.
    forgetHeldSheet();
}

void AbstractCutter::releaseSheet()
{
    if (m_heldOrigin == SheetOrigin::Queue) {
        qCWarning(velaCutter, "AbstractCutter: sheet %d ejected uncut", m_held.sheet);
        emit sheetLost(m_held.sheet, QStringLiteral("cutter: ejected uncut"));
    }
    forgetHeldSheet();
}

void AbstractCutter::forgetHeldSheet()
{
    hold(QueuedSheet(), SheetOrigin::None);
}

void AbstractCutter::awaitReply()
{
    m_replyTimer->start(timing().replyTimeoutMs);
}

void AbstractCutter::awaitWork()
{
    m_replyTimer->start(timing().workTimeoutMs);
}

void AbstractCutter::watchIdlePrinter()
{
    m_idleWatch->start(timing().idleWatchMs);
}

void AbstractCutter::checkIdlePrinter()
{
    if (m_printer && m_printer->printerStatus().isPrinting()) {
        // Stopped before the signal, so one watch reports a printing printer once, and a receiver
        // that starts the watch again is not overruled.
        m_idleWatch->stop();
        emit printerHoldsSheet();
    }
}

// May be called at each step of a hand-over: a running clock is kept, so the bound counts from the
// first step.
void AbstractCutter::beginHandOver()
{
    if (!m_handOver.isValid())
        m_handOver.start();
}

// A printer fault is named before the time-out is looked at. The bound applies while the clock
// runs: with 120000 ms, an elapsed time of 120000 still passes and 120001 is a fault.
QString AbstractCutter::handOverFault(VelaPaperState printerState) const
{
    const VelaPrinterStatus status =
        m_printer ? m_printer->printerStatus() : VelaPrinterStatus(VelaPrinterStatus::CommunicationError);
    if (printerState == VelaPaperState::Fault || status.isUnreachable()) {
        // The status poll may not have seen the fault yet.
        const bool named = !status.isWorking() && !status.text().isEmpty();
        return QStringLiteral("printer: %1").arg(named ? status.text() : QStringLiteral("error"));
    }
    if (m_handOver.isValid() && m_handOver.elapsed() > timing().handOverTimeoutMs)
        return QStringLiteral("printer: no sheet within %1 ms").arg(timing().handOverTimeoutMs);
    return QString();
}

void AbstractCutter::endHandOver()
{
    m_handOver.invalidate();
}

// A printer fault, an unreachable printer or a sheet that does not come within the bound ends
// the hand-over: the sheet is lost and whatever of it the cutter holds is ejected.
bool AbstractCutter::handOverFailed(VelaPaperState printerState)
{
    const QString fault = handOverFault(printerState);
    if (fault.isEmpty())
        return false;
    qCWarning(velaCutter, "%s", qUtf8Printable(m_machineStates.handOverGivenUp.arg(fault)));
    // The sheets are reported with the printer's fault before the ejection is posted. By the time
    // the eject state runs, nothing is held, so releaseSheet would not report a second loss.
    loseSheets(fault);
    post(m_machineStates.eject);
    return true;
}

// Paper state and reported status must both be quiet. Without a printer the status test is
// skipped, and getPrinterState gives Idle, so there is nothing to take.
bool AbstractCutter::nothingToTakeOver(VelaPaperState printerState) const
{
    if (m_queuePrintBegun || m_ownPrintBegun || printerState != VelaPaperState::Idle)
        return false;
    return !m_printer || !m_printer->printerStatus().isPrinting();
}

void AbstractCutter::replyTimedOut()
{
    // Read first, because communicationError overwrites this key. Losing the sheet here also keeps
    // the state's name in the reason: the general loss reported by communicationError then finds
    // nothing held.
    const QString state = getStatusValue(QStringLiteral("cutterStatus")).toString();
    qCWarning(velaCutter, "AbstractCutter: no reply within %d ms in state '%s', reconnecting", m_replyTimer->interval(),
              qUtf8Printable(state));
    loseSheet(QStringLiteral("cutter: no reply in %1").arg(state));
    communicationError();
}

void AbstractCutter::setStatus(const QString& key, const QVariant& value)
{
    m_status.insert(key, value);
}

QVariant AbstractCutter::getStatusValue(const QString& key) const
{
    return m_status.value(key);
}

int AbstractCutter::removeStatus(const QString& key)
{
    return m_status.remove(key);
}

void AbstractCutter::publishStatus()
{
    emit statusChanged(m_status);
}

// Clears the driver's own keys too, such as "cutterCalibrated", so a driver must set them again
// afterwards.
void AbstractCutter::initStatus()
{
    m_status.clear();
    m_status.insert(QStringLiteral("cutterType"), deviceTypeName(getDeviceType()));
    m_status.insert(QStringLiteral("serviceEnabled"), isEnabled());
}

AbstractCutter::MachineStates AbstractCutter::machineStates() const
{
    return MachineStates();
}

void AbstractCutter::serviceCommand(const QString&)
{
}

void AbstractCutter::createStateMachine()
{
    qCDebug(velaCutter, "%s::createStateMachine()", metaObject()->className());
    m_machine = new KVStateMachine(QStringLiteral("VelaSM"), this);
    connect(this, &AbstractCutter::gotData, m_machine, &KVStateMachine::gotData);
    connect(m_machine, &KVStateMachine::stateChanged, this, &AbstractCutter::stateChanged);
    connect(this, &AbstractCutter::executeCommand, this, &AbstractCutter::serviceCommand, Qt::DirectConnection);
    // Fetched before the connections are made, since an empty id decides there that an event is
    // not connected at all. The driver's states follow last, when the machine exists to receive
    // them.
    m_machineStates = machineStates();
    connectMachineStates();
    buildStateMachine();
    if (m_machine->initialState())
        m_machine->start();
}

void AbstractCutter::connectMachineStates()
{
    const MachineStates& states = m_machineStates;
    if (states.connected.isValid())
        connect(
            this, &AbstractCutter::gotConnection, this, [this] { post(m_machineStates.connected); },
            Qt::DirectConnection);
    if (states.disconnected.isValid())
        connect(
            this, &AbstractCutter::lostConnection, this, [this] { post(m_machineStates.disconnected); },
            Qt::DirectConnection);
    if (states.printing.isValid()) {
        connect(
            this, &AbstractCutter::printingStarted, this, [this] { post(m_machineStates.printing); },
            Qt::DirectConnection);
        connect(
            this, &AbstractCutter::printerHoldsSheet, this, [this] { post(m_machineStates.printing); },
            Qt::DirectConnection);
    }
    // Switching the service on leads to the disconnected state, not to the connected one, which is
    // posted when the loop has opened the device.
    if (states.serviceOff.isValid())
        connect(
            this, &VelaDevice::enableService, this,
            [this](bool enable) { post(enable ? m_machineStates.disconnected : m_machineStates.serviceOff); },
            Qt::DirectConnection);
}

bool AbstractCutter::addTransitions(const KVStateId& source, std::initializer_list<KVStateId> targets)
{
    return m_machine->addTransitions(source, targets);
}

bool AbstractCutter::addTransitions(const std::vector<KVStateMachine::Transitions>& table)
{
    return m_machine->addTransitions(table);
}

void AbstractCutter::setInitialState(const KVStateId& state)
{
    // The state must have been added before; otherwise the machine keeps no initial state from
    // this call, and createStateMachine does not start a machine without one.
    if (KVState* initial = m_machine->state(state))
        m_machine->setInitialState(initial);
    else
        qCCritical(velaCutter, "AbstractCutter::setInitialState('%s'): the machine has no such state",
                   state.name ? state.name : "");
}

void AbstractCutter::post(const KVStateId& state)
{
    if (m_machine)
        m_machine->post(state);
}

void AbstractCutter::postDelayed(const KVStateId& state, int milliseconds)
{
    if (m_machine)
        m_machine->postDelayed(state, milliseconds);
}

bool AbstractCutter::inState(const KVStateId& state) const
{
    return m_machine && m_machine->isIn(state);
}

QString AbstractCutter::activeStateName() const
{
    return m_machine ? m_machine->activeStateName() : QStringLiteral("???");
}

void AbstractCutter::mainLoop()
{
    createStateMachine();
    QEventLoop loop;
    QThread* thread = QThread::currentThread();
    while (!thread->isInterruptionRequested()) {
        if (isEnabled() && openDevice()) {
            // Emitted on each pass with an open device and again after each successful read, not
            // once per connection, so receivers must cope with repeats.
            emit gotConnection();
            if (waitForData(timing().firstByteWaitMs)) {
                readAvailable();
                // Lines completed before a failed read are still delivered.
                splitLines();
            }
        } else {
            QThread::msleep(ulong(timing().absentSleepMs));
        }
        // The thread's only event processing from here on: machine events, queued calls, timers.
        loop.processEvents();
    }
}

bool AbstractCutter::readAvailable()
{
    char buffer[readChunk];
    do {
        const qint32 count = readFromDevice(buffer, sizeof buffer);
        // Zero bytes count as a failure as well, because waitForData has just announced data.
        if (count < 1) {
            communicationError();
            return false;
        }
        m_inputBuffer.append(buffer, count);
        emit gotConnection();
    } while (waitForData(timing().moreBytesWaitMs));
    return true;
}

void AbstractCutter::splitLines()
{
    int end;
    // From "A;\r\nB;C" come the lines "A" and "B"; "C" stays in the buffer until its ";" arrives
    // with a later read.
    while ((end = m_inputBuffer.indexOf(';')) >= 0) {
        // Line breaks the cutter sends are only white space around the lines.
        const QString line = QString::fromUtf8(m_inputBuffer.left(end).trimmed());
        m_inputBuffer.remove(0, end + 1);
        // Restarted before the line is delivered, so a state change caused directly by the line
        // can still stop the timer. A timer that is not running stays off.
        if (m_replyTimer->isActive())
            m_replyTimer->start();
        emit gotData(line);
    }
}

// The common end of a failed link. The sheet is given up first, then the device is closed and the
// machine told; the status is set here directly, without waiting for the machine to change state.
// The work loop opens the device again on a later pass.
void AbstractCutter::communicationError()
{
    m_replyTimer->stop();
    loseSheet(QStringLiteral("cutter: CommunicationError"));
    closeDevice();
    emit lostConnection();
    setStatus(QStringLiteral("cutterStatus"), QStringLiteral("CommunicationError"));
    publishStatus();
    emit readinessChanged(Readiness::Away, QStringLiteral("CommunicationError"));
}

void AbstractCutter::stateChanged(const QString& name)
{
    // A polling state enters itself again and again; only the first entry is worth the log.
    const bool reentered = getStatusValue(QStringLiteral("cutterStatus")).toString() == name;
    const auto category = reentered ? velaCutterPoll : velaCutter;
    qCDebug(category, "AbstractCutter::stateChanged('%s')", qUtf8Printable(name));
    m_replyTimer->stop();
    m_idleWatch->stop();
    setStatus(QStringLiteral("cutterStatus"), name);
    publishStatus();
    emit readinessChanged(readinessIn(name), name);
}

// A state that is neither the idle one nor listed as away counts as Busy, including a driver state
// missing from both.
AbstractCutter::Readiness AbstractCutter::readinessIn(const QString& state) const
{
    const auto named = [&state](const KVStateId& id) { return id.isValid() && state == QLatin1String(id.name); };
    if (named(m_machineStates.idle))
        return Readiness::Idle;
    if (std::any_of(m_machineStates.away.cbegin(), m_machineStates.away.cend(), named))
        return Readiness::Away;
    return Readiness::Busy;
}

bool AbstractCutter::sendCommand(const QString& cmd)
{
    qCDebug(velaCutter, "AbstractCutter::sendCommand('%s')", qUtf8Printable(cmd.trimmed()));
    return writeCommand(cmd);
}

bool AbstractCutter::sendKnifeCommand(const QString& cmd)
{
    qCDebug(velaCutterPoll, "AbstractCutter::sendCommand('%s')", qUtf8Printable(cmd.trimmed()));
    return writeCommand(cmd);
}

// On failure the held sheet is already lost and the device closed when this returns false, so a
// caller sending a series of commands must stop there.
bool AbstractCutter::writeCommand(const QString& cmd)
{
    const QByteArray bytes = cmd.toLatin1();
    if (sendToDevice(bytes.constData(), std::size_t(bytes.size())))
        return true;
    communicationError();
    return false;
}

bool AbstractCutter::invokePrinter(const std::function<void(VelaPrinter*)>& call)
{
    VelaPrinter* printer = m_printer;
    if (!printer)
        return false;
    // A printer in this very thread (tests) would dead-lock a blocking queued call.
    if (printer->thread() == QThread::currentThread()) {
        call(printer);
        return true;
    }
    // The call is captured by reference, as are the results its callers write to. That holds
    // because the connection blocks until the call has run. The cutter thread handles no events
    // meanwhile, so the printer must not wait for it in turn.
    return QMetaObject::invokeMethod(
        printer, [printer, &call] { call(printer); }, Qt::BlockingQueuedConnection);
}

VelaPaperState AbstractCutter::getPrinterState()
{
    VelaPaperState state = VelaPaperState::Idle;
    invokePrinter([&state](VelaPrinter* printer) { state = printer->getPrinterState(); });
    return state;
}

void AbstractCutter::startFeedPaper()
{
    invokePrinter([](VelaPrinter* printer) { printer->startFeedPaper(); });
}

void AbstractCutter::feedPaper(int millimetres)
{
    invokePrinter([millimetres](VelaPrinter* printer) { printer->feedPaper(millimetres); });
}

void AbstractCutter::cutPaper()
{
    invokePrinter([](VelaPrinter* printer) { printer->cutPaper(); });
}

bool AbstractCutter::printImage(const QImage& image)
{
    bool printed = false;
    // The printer's printingStarted for this sheet arrives after the call has returned.
    m_ownPrintRequested = true;
    invokePrinter([&printed, &image](VelaPrinter* printer) { printed = printer->printImage(image); });
    // The request stays open after a successful call whose print start is still to come. If the
    // start arrived during the call, or the print was refused, it is closed; otherwise the queue's
    // next sheet would be taken for the cutter's own.
    m_ownPrintRequested = printed && !m_ownPrintBegun;
    return printed;
}
