#include "CutterQueue.h"

#include "AbstractCutter.h"
#include "KAV_StickerCutPath.h"
#include "VelaDeviceThreads.h"
#include "VelaFileName.h"
#include "VelaOrderFile.h"
#include "VelaOrderFolder.h"
#include "VelaOrderProgress.h"
#include "VelaPrinter.h"
#include "VelaPrinter_DNP.h"
#include "VelaQueueDirectory.h"
#include "VelaQueueFolders.h"
#include "VelaQueueLog.h"
#include "VelaRegistrationLog.h"
#include "VelaSettings.h"
#include "VelaSheetImage.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {
double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

bool orderFailed(const VelaSheetLedger::Order& order)
{
    if (!order.failure.isEmpty())
        return true;
    return std::any_of(order.copies.cbegin(), order.copies.cend(), [](const VelaSheetLedger::Copy& copy) {
        return copy.state == VelaSheetLedger::CopyState::Failed;
    });
}
}

CutterQueue::Timing& CutterQueue::timing()
{
    static Timing record;
    return record;
}

CutterQueue::CutterQueue(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("QUEUE"));

    VelaSettings* settings = VelaSettings::instance();
    m_ledger = new VelaSheetLedger(this);
    m_devices = std::make_unique<VelaDeviceThreads>(this);
    m_printer = m_devices->printer();
    m_cutter = m_devices->cutter();

    QTimer::singleShot(0, this, &CutterQueue::checkQueue);
    connectDevices();
    VelaQueueDirectory::removeStaleSessions(settings->sessionDirectory());

    // The cutter starts a moment after the devices, on a timer that moves with the queue into its
    // thread, so that the caller is not held up.
    m_startupPause = new QTimer(this);
    m_startupPause->setSingleShot(true);
    connect(m_startupPause, &QTimer::timeout, this, &CutterQueue::startCutter);
    m_startupPause->start(timing().startupPauseMs);
    // Starts the queue when the cutter does not report idle by itself; its first idle cancels it.
    // An order taken up then waits until the cutter can take its sheets.
    m_startupIdle = new QTimer(this);
    m_startupIdle->setSingleShot(true);
    connect(m_startupIdle, &QTimer::timeout, this, &CutterQueue::machineIsFree);
    m_printerRetry = new QTimer(this);
    m_printerRetry->setSingleShot(true);
    connect(m_printerRetry, &QTimer::timeout, this, &CutterQueue::printNextSheet);
    m_retentionSweep = new QTimer(this);
    connect(m_retentionSweep, &QTimer::timeout, this, &CutterQueue::sweepExpired);
    m_retentionSweep->start(timing().retentionSweepMs);
    QTimer::singleShot(0, this, &CutterQueue::sweepExpired);
    connect(settings, &VelaSettings::settingChanged, this, [this](const QString& key) {
        if (key == QLatin1String("orderRetainHours"))
            sweepExpired();
    });

    setState(QStringLiteral("starting"));
    // Published once the queue runs in its thread, where whoever created it has wired it by then.
    QTimer::singleShot(0, this, &CutterQueue::publishStatus);
}

CutterQueue::~CutterQueue()
{
    // Before the ledger goes, which the cutter's thread marks.
    m_devices->stop();
}

VelaPrinter* CutterQueue::printer() const
{
    return m_printer;
}

AbstractCutter* CutterQueue::cutter() const
{
    return m_cutter;
}

VelaSheetLedger* CutterQueue::ledger() const
{
    return m_ledger;
}

void CutterQueue::connectDevices()
{
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::cutterIsIdle, this, &CutterQueue::cutterIsIdle, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::readinessChanged, this, &CutterQueue::cutterReadinessChanged,
            Qt::QueuedConnection);
    // Marked in the cutter's thread as they come: a cut is saved while the queue's thread may
    // wait for the printer.
    connect(m_cutter, &AbstractCutter::sheetTakenOver, m_ledger, &VelaSheetLedger::markTakenOver, Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetHandedOver, m_ledger, &VelaSheetLedger::markHandedOver,
            Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetCutBegun, m_ledger, &VelaSheetLedger::markCutBegun, Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetCut, m_ledger, &VelaSheetLedger::markCut, Qt::DirectConnection);
    // Before the cutter first reports idle, so before the queue prints again.
    connect(m_cutter, &AbstractCutter::leftoverCutsFound, m_ledger, &VelaSheetLedger::settleLeftSheets,
            Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetLost, m_ledger, &VelaSheetLedger::markLost, Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetRejected, m_ledger, &VelaSheetLedger::markRejected, Qt::DirectConnection);
    // Queued also from the queue's own marks, which come in the middle of its work.
    connect(m_ledger, &VelaSheetLedger::sheetChanged, this, &CutterQueue::sheetChanged, Qt::QueuedConnection);
    connect(m_ledger, &VelaSheetLedger::copyChanged, this, &CutterQueue::copyChanged, Qt::QueuedConnection);
    connect(
        m_ledger, &VelaSheetLedger::orderFailed, this,
        [this](const QString& order, const QString& reason) {
            reportFailure(QStringLiteral("%1: %2").arg(order, reason));
        },
        Qt::QueuedConnection);
    // In the cutter's thread too, while the sheet is still in the record.
    connect(
        m_cutter, &AbstractCutter::sheetRegistered, m_ledger,
        [this](int sheet, const QVariantMap& record) { VelaRegistrationLog::keep(*m_ledger, sheet, record); },
        Qt::DirectConnection);
    // A printer that becomes ready lets a waiting sheet go at once.
    connect(m_printer, &VelaDevice::statusChanged, this, &CutterQueue::printNextSheet, Qt::QueuedConnection);
}

void CutterQueue::startCutter()
{
    m_devices->startCutter();
    m_startupIdle->start(timing().startupIdleMs);
}

void CutterQueue::cutterIsIdle()
{
    m_startupIdle->stop();
    m_cutterIdle = true;
    // A cutter that said nothing of the sheets left in it by an earlier run cannot tell.
    m_ledger->settleLeftSheets({});
    if (m_busy) {
        machineIsFree();
        return;
    }
    printNextSheet();
}

void CutterQueue::cutterReadinessChanged(AbstractCutter::Readiness readiness, const QString& state)
{
    m_cutterReadiness = readiness;
    m_cutterState = state;
    if (readiness != AbstractCutter::Readiness::Idle)
        m_cutterIdle = false;
    printNextSheet();
}

void CutterQueue::machineIsFree()
{
    m_startupIdle->stop();
    m_busy = false;
    QTimer::singleShot(0, this, &CutterQueue::checkQueue);
}

void CutterQueue::checkQueue()
{
    qCDebug(velaQueue, "*** CutterQueue::checkQueue() *** Busy: %d", m_busy ? 1 : 0);
    m_ordersMayWait = true;
    countWaitingOrders();
    if (m_busy)
        return;
    printNextSheet();
    prepareAhead();
}

// Takes up the next order of the queue directory; false when none waits.
bool CutterQueue::beginNextOrder()
{
    m_ordersMayWait = false;
    const QString chosen =
        directory().nextOrder(m_ledger->orders() + m_stuckOrders, VelaSettings::instance()->orderRetainHours());
    if (chosen.isEmpty())
        return false;
    if (dropCancelled(chosen))
        return beginNextOrder();
    m_ordersMayWait = true;
    beginOrder(chosen);
    return true;
}

void CutterQueue::sweepExpired()
{
    directory().sweepExpired(VelaSettings::instance()->orderRetainHours());
}

VelaQueueDirectory CutterQueue::directory()
{
    return VelaQueueDirectory(VelaSettings::instance()->queueDirectory());
}

void CutterQueue::executeSession(const QString& sessionId)
{
    if (m_ledger->orders().contains(sessionId)) {
        qCWarning(velaQueue, "CutterQueue::executeSession('%s') refused: the order is being executed",
                  qUtf8Printable(sessionId));
        return;
    }
    beginOrder(sessionId);
    printNextSheet();
}

void CutterQueue::beginOrder(const QString& sessionId)
{
    qCDebug(velaQueue, "CutterQueue::executeSession('%s')", qUtf8Printable(sessionId));
    const QString folder = directory().folder(sessionId);
    const QList<StickerJob> jobs = VelaOrderFile::jobsOf(folder, VelaSettings::instance()->stickerCutIncrease());
    m_jobs.insert(sessionId, jobs);
    m_ledger->beginOrder(sessionId, folder, jobs);
    // Cancelled while it printed, before a restart: no further copy.
    if (VelaOrderFolder(folder).isCancelled())
        cancelWaitingCopies(sessionId);
}

// Prints the next copy waiting, once the machine can take it: the printer must hold no sheet of
// the queue. Orders with no copy left are finished.
void CutterQueue::printNextSheet()
{
    if (m_busy)
        return;
    if (m_ledger->printerHoldsSheet()) {
        showMachine();
        return;
    }
    for (;;) {
        const Copy copy = nextCopy();
        if (!copy.isValid()) {
            showMachine();
            return;
        }
        if (waitsForDevices(copy))
            return;
        if (prepareCopy(copy)) {
            offerSheet(copy);
            return;
        }
    }
}

// The first copy of the begun orders that waits to be printed; when none does, the orders done
// are finished and the next order of the directory is taken up.
CutterQueue::Copy CutterQueue::nextCopy()
{
    for (;;) {
        const Copy copy = m_ledger->nextCopy();
        if (copy.isValid())
            return copy;
        finishOrders();
        if (!m_ordersMayWait || !beginNextOrder())
            return Copy();
    }
}

// Made while the sheet before it prints, so that it is ready at that sheet's hand-over.
void CutterQueue::prepareAhead()
{
    if (!m_ledger->printerHoldsSheet())
        return;
    const Copy copy = nextCopy();
    if (copy.isValid())
        prepareCopy(copy);
}

// Whether a fault, the link or the operator keeps the cutter from taking sheets.
bool CutterQueue::cutterIsAway() const
{
    return m_cutterReadiness == AbstractCutter::Readiness::Away;
}

QString CutterQueue::cutterStateText() const
{
    return m_cutterState.isEmpty() ? QStringLiteral("not connected") : m_cutterState;
}

// Whether the cutter or the printer cannot take a sheet now; the status says which and why.
bool CutterQueue::waitsForDevices(const Copy& copy)
{
    // A cutter that holds a sheet of the queue takes the next one after it; one that holds none
    // must be ready for it.
    if (m_ledger->sheets().isEmpty() && !m_cutterIdle) {
        setState(QStringLiteral("waiting for cutter: %1").arg(cutterStateText()), copy);
        return true;
    }
    if (m_printer->getUsbId() == 0) {
        setState(QStringLiteral("waiting for printer: no printer configured"), copy);
        return true;
    }
    // A printer still busy with the last sheet's cut is asked afresh when the sheet is sent.
    const VelaPrinterStatus status = m_printer->printerStatus();
    if (status.isKnown() && !status.isWorking()) {
        setState(QStringLiteral("waiting for printer: %1").arg(status.text()), copy);
        m_printerRetry->start(timing().printerRetryMs);
        return true;
    }
    return false;
}

// The sheet of copy's sticker, made once for all its copies; false when the sticker cannot be
// made, and the copy has failed.
bool CutterQueue::prepareCopy(const Copy& copy)
{
    if (m_prepared.holds(copy.order, copy.sticker))
        return true;
    if (!m_prepared.prepare(copy.order, copy.sticker, m_jobs.value(copy.order).value(copy.sticker))) {
        m_ledger->markFailed(copy.order, copy.index, QStringLiteral("the picture cannot be read"));
        return false;
    }
    return true;
}

QImage CutterQueue::createPreview(const QString& imageFile, const QString& cutFile, const QString& cutMode,
                                  int cutIncrease, const QSize& previewSize)
{
    return VelaSheetImage::createPreview(imageFile, cutFile, cutMode, cutIncrease, previewSize);
}

// Tells the cutter which sheet comes and has the printer print it. A printer that refuses gets
// it again a moment later.
void CutterQueue::offerSheet(const Copy& copy)
{
    const int sheet = m_ledger->announce(copy.order, copy.index);
    m_cutter->expectSheet(sheet, m_prepared.cutPath());
    bool printed = false;
    const QImage image = m_prepared.image();
    // The queue waits meanwhile, so the printer's thread may read the sheet where it is.
    QMetaObject::invokeMethod(
        m_printer, [this, &image] { return m_printer->printImage(image); }, Qt::BlockingQueuedConnection, &printed);
    if (!printed) {
        m_cutter->withdrawSheet(sheet);
        m_ledger->withdraw(sheet);
        // printImage has just refreshed the printer's status.
        const VelaPrinterStatus status = m_printer->printerStatus();
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d waits for the printer (%d %s)",
                qUtf8Printable(copy.order), copy.index + 1, copy.copies, status.code(), qUtf8Printable(status.text()));
        setState(status.code() == VelaPrinterStatus::Idle
                     ? QStringLiteral("waiting for printer")
                     : QStringLiteral("waiting for printer: %1").arg(status.text()),
                 copy);
        m_printerRetry->start(timing().printerRetryMs);
        return;
    }
    m_ledger->markPrinted(sheet);
    m_metrics.sheetPrinted();
    m_cutterIdle = false;
    showMachine();
    prepareAhead();
}

void CutterQueue::sheetChanged(const VelaSheetLedger::Sheet& sheet)
{
    using State = VelaSheetLedger::SheetState;
    switch (sheet.state) {
    case State::Announced:
    case State::Printing:
    case State::Withdrawn:
        // The queue's own marks: it has shown the machine since.
        return;
    case State::TakenOver:
        showMachine();
        return;
    case State::Held:
        // The printer's paper path is free: the next sheet may print while this one is cut.
        showMachine();
        printNextSheet();
        return;
    case State::Cut:
    case State::Lost:
    case State::Rejected:
        if (sheet.state == State::Cut) {
            m_metrics.sheetCut(nowSeconds());
            setSheetFault(QString());
        } else {
            m_metrics.sheetWasted(sheet.reason);
            sheetNotCut(sheet);
        }
        finishOrders();
        printNextSheet();
        prepareAhead();
        return;
    }
}

void CutterQueue::copyChanged(const VelaSheetLedger::Copy& copy)
{
    if (copy.state != VelaSheetLedger::CopyState::Failed || copy.reason == VelaOrderFolder::cancelledReason)
        return;
    reportFailure(QStringLiteral("%1 copy %2 of %3 (%4): %5")
                      .arg(copy.order)
                      .arg(copy.index + 1)
                      .arg(copy.copies)
                      .arg(copy.file, copy.reason));
    emit copyFailed(copy.order, copy.index + 1, copy.copies, copy.reason);
}

// The orders whose every copy is cut or has failed.
void CutterQueue::finishOrders()
{
    for (const QString& order : m_ledger->finishedOrders())
        finishOrder(order);
}

// The folder is renamed, and the order forgotten.
void CutterQueue::finishOrder(const QString& id)
{
    const VelaSheetLedger::Order order = m_ledger->order(id);
    announceFinished(order);
    // Read while the folder still has its name.
    const double arrived = VelaQueueDirectory::arrivalSeconds(order.folder);
    const bool cancelled = VelaOrderFolder(order.folder).isCancelled();
    if (!directory().retire(id)) {
        // Taking it up again would finish it again, for ever; it waits for a restart.
        qCWarning(velaQueue,
                  "CutterQueue::executeSession('%s') its folder can be neither renamed nor removed "
                  "and is left alone",
                  qUtf8Printable(id));
        m_stuckOrders.append(id);
    }
    qCDebug(velaQueue, "CutterQueue::executeSession('%s') Done", qUtf8Printable(id));
    if (cancelled)
        m_metrics.orderCancelled();
    else
        m_metrics.orderFinished(orderFailed(order), arrived, nowSeconds());
    m_ledger->removeOrder(id);
    m_jobs.remove(id);
    m_prepared.forget(id);
    // An order that arrived while this one ran may wait.
    m_ordersMayWait = true;
    countWaitingOrders();
}

void CutterQueue::setState(const QString& state)
{
    setState(state, Copy());
}

void CutterQueue::setState(const QString& state, const Copy& copy)
{
    if (m_status.setState(state, copy))
        publishStatus();
}

void CutterQueue::showMachine()
{
    const QList<VelaSheetLedger::Sheet> machine = m_ledger->sheets();
    const Copy newest =
        machine.isEmpty() ? Copy() : m_ledger->copy(machine.constLast().order, machine.constLast().copy);
    setState(VelaQueueStatus::machineState(machine, cutterIsAway(), cutterStateText()), newest);
}

void CutterQueue::reportFailure(const QString& failure)
{
    m_status.setFailure(failure);
    publishStatus();
}

void CutterQueue::publishStatus()
{
    emit statusChanged(m_status.map());
}

void CutterQueue::countWaitingOrders()
{
    const VelaQueueDirectory::Waiting waiting = directory().waiting(m_stuckOrders);
    m_metrics.ordersWaiting(waiting.pending, waiting.held, waiting.oldestArrival);
}

// ---- the operator's job control -------------------------------------------------------------

QStringList CutterQueue::begunOrders() const
{
    return m_ledger->orders();
}

VelaJobControl::Result CutterQueue::cancelOrder(const QString& id)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaFileName::isPlain(id) || VelaQueueFolders::isFinished(id) || !QFileInfo(folder).isDir())
        return VelaJobControl::Result::Unknown;
    // The mark goes first: a restart in between still knows of the cancel.
    VelaOrderFolder(folder).markCancelled();
    if (m_ledger->orders().contains(id)) {
        qCWarning(velaQueue, "CutterQueue::cancelOrder('%s') no further copy is printed", qUtf8Printable(id));
        cancelWaitingCopies(id);
        finishOrders();
        printNextSheet();
        return VelaJobControl::Result::Done;
    }
    if (dropCancelled(id))
        m_metrics.orderCancelled();
    countWaitingOrders();
    return VelaJobControl::Result::Done;
}

VelaJobControl::Result CutterQueue::holdOrder(const QString& id, bool held)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaFileName::isPlain(id) || VelaQueueFolders::isFinished(id) || !QFileInfo(folder).isDir())
        return VelaJobControl::Result::Unknown;
    if (held && m_ledger->orders().contains(id))
        return VelaJobControl::Result::Printing;
    if (!VelaOrderFolder(folder).setHeld(held))
        qCWarning(velaQueue, "CutterQueue::holdOrder('%s') the mark cannot be changed", qUtf8Printable(id));
    countWaitingOrders();
    if (!held) {
        m_ordersMayWait = true;
        printNextSheet();
    }
    return VelaJobControl::Result::Done;
}

// The copies not in the machine give way; those in it are finished and cut.
void CutterQueue::cancelWaitingCopies(const QString& id)
{
    const VelaSheetLedger::Order order = m_ledger->order(id);
    for (const Copy& copy : order.copies) {
        if (copy.state == VelaSheetLedger::CopyState::Pending)
            m_ledger->markFailed(id, copy.index, VelaOrderFolder::cancelledReason);
    }
    m_prepared.forget(id);
}

// An order cancelled before the queue began it goes with its folder; false for any other.
bool CutterQueue::dropCancelled(const QString& id)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaOrderFolder(folder).isCancelled()
        || QFileInfo(folder + QLatin1Char('/') + VelaOrderProgress::fileName).isFile())
        return false;
    qCWarning(velaQueue, "CutterQueue::cancelOrder('%s') removed before it was printed", qUtf8Printable(id));
    if (!QDir(folder).removeRecursively())
        m_stuckOrders.append(id);
    return true;
}

// A sheet lost or rejected: the journal hears of it, the status tells why until a sheet is cut,
// and of a cancelled order no sheet is printed again.
void CutterQueue::sheetNotCut(const VelaSheetLedger::Sheet& sheet)
{
    setSheetFault(sheet.reason);
    const Copy copy = m_ledger->copy(sheet.order, sheet.copy);
    if (copy.state == VelaSheetLedger::CopyState::Pending)
        emit copySheetLost(sheet.order, sheet.copy + 1, copy.copies, sheet.reason);
    if (VelaOrderFolder(m_ledger->order(sheet.order).folder).isCancelled())
        cancelWaitingCopies(sheet.order);
}

void CutterQueue::announceFinished(const VelaSheetLedger::Order& order)
{
    int made = 0;
    int failed = 0;
    for (const Copy& copy : order.copies) {
        made += copy.state == VelaSheetLedger::CopyState::Cut ? 1 : 0;
        failed += copy.state == VelaSheetLedger::CopyState::Failed && copy.reason != VelaOrderFolder::cancelledReason;
    }
    emit orderFinished(order.id, order.copies.size(), made, failed, VelaOrderFolder(order.folder).isCancelled());
}

// Why the cutter could not work the last sheet, until a sheet is cut.
void CutterQueue::setSheetFault(const QString& reason)
{
    if (m_status.setSheetFault(reason))
        publishStatus();
}
