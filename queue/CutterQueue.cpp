#include "CutterQueue.h"

#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
#include "VelaOwnFolder.h"
#include "VelaPlacedPicture.h"
#include "VelaPrinter.h"
#include "VelaPrinter_DNP.h"
#include "VelaProduct.h"
#include "VelaDurable.h"
#include "VelaQueueFolders.h"
#include "VelaQueueLog.h"
#include "VelaRegistrationLog.h"
#include "VelaSettings.h"
#include "VelaSheetImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
constexpr qint64 msPerHour = 3600000;
bool isImageFile(const QString& file)
{
    const QString lower = file.toLower();
    return lower.endsWith(QLatin1String("png")) || lower.endsWith(QLatin1String("jpg"))
        || lower.endsWith(QLatin1String("jpeg"));
}

bool isTracedCutMode(const QString& cutMode)
{
    return cutMode == QLatin1String("transparent") || cutMode == QLatin1String("white")
        || cutMode == QLatin1String("outline");
}

// The folder's own outline of that name, else the built-in template, else the unchanged one.
QString svgCutFile(const QString& folder, const QString& cutMode, const QString& current)
{
    if (!VelaFileName::isPlain(cutMode))
        return current;
    const QString own = folder + QLatin1Char('/') + cutMode;
    if (VelaOwnFolder::isFile(own))
        return own;
    const QString builtIn = QStringLiteral(":/templates/") + cutMode;
    if (QFile::exists(builtIn))
        return builtIn;
    return current;
}

StickerJob stickerJob(const QVariantList& entries, const QString& folder, int defaultCutIncrease)
{
    StickerJob job;
    job.cutIncrease = defaultCutIncrease;
    for (const QVariant& value : entries) {
        const QVariantMap entry = value.toMap();
        job.cutMode = entry.value(QStringLiteral("cutMode"), QStringLiteral("svg")).toString();
        job.cutIncrease = entry.value(QStringLiteral("cutIncrease"), defaultCutIncrease).toInt();
        const QString file = entry.value(QStringLiteral("file")).toString();
        const bool image = isImageFile(file);
        if (!image && !file.toLower().endsWith(QLatin1String("svg")))
            continue;
        // Names taken from an order must stay inside the order's folder.
        if (!VelaFileName::isPlain(file)) {
            qCWarning(velaQueue, "CutterQueue: file '%s' of the order in '%s' ignored: not a plain file name",
                     qUtf8Printable(file), qUtf8Printable(folder));
            continue;
        }
        const QString path = folder + QLatin1Char('/') + file;
        if (QFileInfo(path).isSymLink()) {
            qCWarning(velaQueue, "CutterQueue: file '%s' of the order in '%s' ignored: a symbolic link",
                     qUtf8Printable(file), qUtf8Printable(folder));
            continue;
        }
        if (!image) {
            job.cutFile = path;
            continue;
        }
        job.imageFile = path;
        job.quantity = entry.value(QStringLiteral("qty"), 1).toInt();
        if (isTracedCutMode(job.cutMode))
            job.cutFile = path;
        else if (job.cutMode.contains(QLatin1String(".svg")))
            job.cutFile = svgCutFile(folder, job.cutMode, job.cutFile);
    }
    return job;
}

bool removeFolder(const QString& path)
{
    return VelaOwnFolder::remove(path);
}

double nowSeconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000;
}

// When the order in folder arrived: its order file is written once, when it is accepted.
double arrivalSeconds(const QString& folder)
{
    const QDateTime written = QFileInfo(folder + QStringLiteral("/order.json")).lastModified();
    return written.isValid() ? double(written.toMSecsSinceEpoch()) / 1000 : 0;
}

bool orderFailed(const VelaSheetLedger::Order& order)
{
    if (!order.failure.isEmpty())
        return true;
    return std::any_of(order.copies.cbegin(), order.copies.cend(), [](const VelaSheetLedger::Copy& copy) {
        return copy.state == VelaSheetLedger::CopyState::Failed;
    });
}

bool hasProgress(const QFileInfo& folder)
{
    return QFileInfo(folder.absoluteFilePath() + QLatin1Char('/') + VelaOrderProgress::fileName).isFile();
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
    const quint32 printerId = deviceId(settings->printerUSBDevice());
    const quint32 cutterId = deviceId(settings->cutterUSBDevice());

    m_printerThread = new QThread(this);
    m_printerThread->setObjectName(QStringLiteral("PrinterThread"));
    m_cutterThread = new QThread(this);
    m_cutterThread->setObjectName(QStringLiteral("CutterThread"));

    m_ledger = new VelaSheetLedger(this);
    m_printer = new VelaPrinter_DNP(printerId, nullptr);
    m_cutter = CutterFactory::create(cutterId);
    m_cutter->setPrinter(m_printer);

    // Each driver is deleted in its own thread once that thread has ended (see the destructor).
    m_printer->moveToThread(m_printerThread);
    connect(m_printerThread, &QThread::finished, m_printer, &QObject::deleteLater);
    m_cutter->moveToThread(m_cutterThread);
    connect(m_cutterThread, &QThread::finished, m_cutter, &QObject::deleteLater);
    m_printerThread->start(QThread::InheritPriority);
    m_cutterThread->start(QThread::InheritPriority);

    QTimer::singleShot(0, this, &CutterQueue::checkQueue);
    connectDevices();
    removeStaleSessions();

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
    // The cutter first: it may be waiting in a hand-over call that the printer thread must answer.
    m_cutterThread->requestInterruption();
    m_cutterThread->quit();
    m_cutterThread->wait();
    // The printer's status timer moved with it; an event in the printer's thread registers it
    // there and must run before that thread ends, or Qt loses the memory the event carries.
    QMetaObject::invokeMethod(m_printer, [] {}, Qt::BlockingQueuedConnection);
    m_printerThread->quit();
    m_printerThread->wait();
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
    connect(m_cutter, &AbstractCutter::sheetCut, m_ledger, &VelaSheetLedger::markCut, Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetLost, m_ledger, &VelaSheetLedger::markLost, Qt::DirectConnection);
    connect(m_cutter, &AbstractCutter::sheetRejected, m_ledger, &VelaSheetLedger::markRejected, Qt::DirectConnection);
    // Queued also from the queue's own marks, which come in the middle of its work.
    connect(m_ledger, &VelaSheetLedger::sheetChanged, this, &CutterQueue::sheetChanged, Qt::QueuedConnection);
    connect(m_ledger, &VelaSheetLedger::copyChanged, this, &CutterQueue::copyChanged, Qt::QueuedConnection);
    connect(m_ledger, &VelaSheetLedger::orderFailed, this,
            [this](const QString& order, const QString& reason) { reportFailure(QStringLiteral("%1: %2").arg(order, reason)); },
            Qt::QueuedConnection);
    // In the cutter's thread too, while the sheet is still in the record.
    connect(m_cutter, &AbstractCutter::sheetRegistered, m_ledger,
            [this](int sheet, const QVariantMap& record) { keepRegistration(sheet, record); }, Qt::DirectConnection);
    // A printer that becomes ready lets a waiting sheet go at once.
    connect(m_printer, &VelaDevice::statusChanged, this, &CutterQueue::printNextSheet, Qt::QueuedConnection);
}

// The work loop runs in the cutter's thread and never returns while the queue exists.
void CutterQueue::startCutter()
{
    QMetaObject::invokeMethod(m_cutter, &AbstractCutter::mainLoop, Qt::QueuedConnection);
    m_startupIdle->start(timing().startupIdleMs);
}

void CutterQueue::removeStaleSessions()
{
    const QDir sessions(VelaSettings::instance()->sessionDirectory());
    // Only folders the service could have made: whatever else the directory holds is not its own.
    const QStringList names = sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (VelaFileName::isSessionId(name))
            removeFolder(sessions.filePath(name));
    }
}

quint32 CutterQueue::deviceId(const QString& usbDevice)
{
    const QStringList fields = usbDevice.split(QLatin1Char(':'));
    const quint32 vendor = fields.value(0).toUShort(nullptr, 16);
    const quint32 product = fields.value(1).toUShort(nullptr, 16);
    return vendor * 65536u + product;
}

bool CutterQueue::isPastRetention(const QDateTime& modified, const QDateTime& now, qint64 retentionMs)
{
    return modified.msecsTo(now) > retentionMs;
}

void CutterQueue::cutterIsIdle()
{
    m_startupIdle->stop();
    m_cutterIdle = true;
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
    const QString directory = VelaSettings::instance()->queueDirectory();
    const VelaQueueFolders folders(directory);
    const QStringList active = m_ledger->orders() + m_stuckOrders;
    // An order begun before (its progress file makes its folder look newer than it is) is
    // finished first, else the oldest pending one.
    QString chosen = begunOrder(directory, folders.names(), active);
    if (chosen.isEmpty())
        chosen = folders.oldestPending(active);
    if (chosen.isEmpty())
        return false;
    warnIfOverdue(directory, chosen);
    m_ordersMayWait = true;
    beginOrder(chosen);
    return true;
}

QString CutterQueue::begunOrder(const QString& directory, QStringList names, const QStringList& skip)
{
    names.sort();
    for (const QString& name : qAsConst(names)) {
        if (!VelaQueueFolders::isFinished(name) && !skip.contains(name)
            && hasProgress(QFileInfo(directory + QLatin1Char('/') + name)))
            return name;
    }
    return QString();
}

// Only finished orders go: an order not yet executed is kept however long it waited.
void CutterQueue::sweepExpired()
{
    const qint64 retentionMs = qint64(VelaSettings::instance()->orderRetainHours()) * msPerHour;
    const QString directory = VelaSettings::instance()->queueDirectory();
    for (const QString& name : VelaQueueFolders(directory).expired(QDateTime::currentDateTime(), retentionMs)) {
        qCDebug(velaQueue, "Killing old order: %s", qUtf8Printable(name));
        removeFolder(directory + QLatin1Char('/') + name);
    }
}

void CutterQueue::warnIfOverdue(const QString& directory, const QString& name)
{
    const int retentionHours = VelaSettings::instance()->orderRetainHours();
    const QDateTime modified = QFileInfo(directory + QLatin1Char('/') + name).lastModified();
    const QDateTime now = QDateTime::currentDateTime();
    if (isPastRetention(modified, now, retentionHours * msPerHour))
        qCWarning(velaQueue, "CutterQueue: order %s waited %lld hours, longer than the retention of %d hours; "
                  "it is executed now", qUtf8Printable(name), modified.msecsTo(now) / msPerHour, retentionHours);
}

QVariantList CutterQueue::readOrder(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QVariantList();
    const QVariant order = QJsonDocument::fromJson(file.readAll()).toVariant();
    file.close();
    const QVariantList products = order.toList();
    if (!products.isEmpty())
        return products;
    return QVariantList{order.toMap()};
}

QList<StickerJob> CutterQueue::stickerJobs(const QVariantList& products, const QString& folder)
{
    const int defaultCutIncrease = VelaSettings::instance()->stickerCutIncrease();
    QList<StickerJob> jobs;
    for (const QVariant& product : products) {
        const QVariantMap entries = product.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            qCDebug(velaQueue, "PRODUCT: %s", qUtf8Printable(it.key()));
            if (VelaProduct::isSticker(it.key()))
                jobs.append(stickerJob(it.value().toList(), folder, defaultCutIncrease));
        }
    }
    return jobs;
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
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + sessionId;
    const QList<StickerJob> jobs = stickerJobs(readOrder(folder + QStringLiteral("/order.json")), folder);
    m_jobs.insert(sessionId, jobs);
    m_ledger->beginOrder(sessionId, folder, jobs);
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
    if (copy.order == m_sheetOrder && copy.sticker == m_sheetSticker)
        return true;
    const StickerJob job = m_jobs.value(copy.order).value(copy.sticker);
    if (!prepareSticker(job.imageFile, job.cutFile, job.cutMode, job.cutIncrease)) {
        m_ledger->markFailed(copy.order, copy.index, QStringLiteral("the picture cannot be read"));
        return false;
    }
    m_sheetOrder = copy.order;
    m_sheetSticker = copy.sticker;
    return true;
}

bool CutterQueue::prepareSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease)
{
    qCDebug(velaQueue, "CutterQueue::printSticker('%s','%s','%s',%d)", qUtf8Printable(imageFile), qUtf8Printable(cutFile),
           qUtf8Printable(cutMode), cutIncrease);
    m_sheetOrder.clear();
    m_sheetSticker = -1;
    // One decode serves the printed canvas and a cut traced from the picture.
    const VelaPlacedPicture picture =
        VelaSheetImage::placePicture(imageFile, VelaSheetImage::printSize(), VelaSheetImage::pictureMargin(cutMode));
    if (!picture.decoded)
        return false;
    const KAV_StickerCutPath cutPath(cutFile, cutMode, cutIncrease, picture);
    const QImage sheet = VelaSheetImage::prepareImage(VelaSheetImage::canvasImage(picture, false), cutPath, -1);
    if (sheet.isNull())
        return false;
    if (cutPath.isEmpty())
        qCWarning(velaQueue, "CutterQueue::printSticker('%s') has no cut outline ('%s', '%s'); only the marks are cut",
                 qUtf8Printable(imageFile), qUtf8Printable(cutFile), qUtf8Printable(cutMode));
    m_sheet = sheet;
    m_sheetCutPath = cutPath;
    return true;
}

QImage CutterQueue::createPreview(const QString& imageFile, const QString& cutFile,
                                  const QString& cutMode, int cutIncrease,
                                  const QSize& previewSize)
{
    return VelaSheetImage::createPreview(imageFile, cutFile, cutMode, cutIncrease, previewSize);
}

// Tells the cutter which sheet comes and has the printer print it. A printer that refuses gets
// it again a moment later.
void CutterQueue::offerSheet(const Copy& copy)
{
    const int sheet = m_ledger->announce(copy.order, copy.index);
    m_cutter->expectSheet(sheet, m_sheetCutPath);
    bool printed = false;
    // The queue waits meanwhile, so the printer's thread may read the sheet where it is.
    QMetaObject::invokeMethod(m_printer, [this] { return m_printer->printImage(m_sheet); },
                              Qt::BlockingQueuedConnection, &printed);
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
        if (sheet.state == State::Cut)
            m_metrics.sheetCut(nowSeconds());
        else
            m_metrics.sheetWasted(sheet.reason);
        finishOrders();
        printNextSheet();
        prepareAhead();
        return;
    }
}

void CutterQueue::copyChanged(const VelaSheetLedger::Copy& copy)
{
    if (copy.state != VelaSheetLedger::CopyState::Failed)
        return;
    reportFailure(QStringLiteral("%1 copy %2 of %3 (%4): %5")
                      .arg(copy.order)
                      .arg(copy.index + 1)
                      .arg(copy.copies)
                      .arg(copy.file, copy.reason));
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
    const QString folder = order.folder;
    if (QDir().rename(folder, folder + QStringLiteral(".done"))) {
        // Else a power cut could bring the finished order back, to be printed again.
        VelaDurable::syncDirectory(QFileInfo(folder).path());
    } else {
        qCDebug(velaQueue, "Could not rename %s", qUtf8Printable(folder));
        if (!removeFolder(folder)) {
            // Taking it up again would finish it again, for ever; it waits for a restart.
            qCWarning(velaQueue, "CutterQueue::executeSession('%s') its folder can be neither renamed nor removed "
                                 "and is left alone",
                      qUtf8Printable(id));
            m_stuckOrders.append(id);
        }
    }
    qCDebug(velaQueue, "CutterQueue::executeSession('%s') Done", qUtf8Printable(id));
    m_metrics.orderFinished(orderFailed(order), arrivalSeconds(folder), nowSeconds());
    m_ledger->removeOrder(id);
    m_jobs.remove(id);
    if (m_sheetOrder == id) {
        m_sheetOrder.clear();
        m_sheetSticker = -1;
        m_sheet = QImage();
        m_sheetCutPath = KAV_StickerCutPath();
    }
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
    QVariantMap status = m_status;
    status.insert(QStringLiteral("queueState"), state);
    status.insert(QStringLiteral("queueOrder"), copy.order);
    status.insert(QStringLiteral("queueCopy"), copy.index + 1);
    status.insert(QStringLiteral("queueCopies"), copy.copies);
    if (status == m_status)
        return;
    m_status = status;
    publishStatus();
}

// The newest sheet in the machine: printed or waiting in the printer (while the one before it
// may be cut), or taken over by the cutter.
void CutterQueue::showMachine()
{
    const QList<VelaSheetLedger::Sheet> machine = m_ledger->sheets();
    if (machine.isEmpty()) {
        setState(QStringLiteral("idle"));
        return;
    }
    const VelaSheetLedger::Sheet& newest = machine.constLast();
    const Copy copy = m_ledger->copy(newest.order, newest.copy);
    using State = VelaSheetLedger::SheetState;
    if (newest.state == State::TakenOver || newest.state == State::Held)
        setState(QStringLiteral("cutting"), copy);
    else if (machine.size() == 1 && cutterIsAway())
        setState(QStringLiteral("waiting for cutter: %1").arg(cutterStateText()), copy);
    else if (machine.size() > 1)
        setState(QStringLiteral("printing and cutting"), copy);
    else
        setState(QStringLiteral("printing"), copy);
}

void CutterQueue::reportFailure(const QString& failure)
{
    m_status.insert(QStringLiteral("queueFailure"), failure);
    publishStatus();
}

void CutterQueue::publishStatus()
{
    emit statusChanged(m_status);
}

// Touches nothing but the ledger, which any thread may ask.
void CutterQueue::keepRegistration(int sheet, const QVariantMap& record) const
{
    for (const VelaSheetLedger::Sheet& held : m_ledger->sheets()) {
        if (held.number != sheet)
            continue;
        QVariantMap line = record;
        line.insert(QStringLiteral("copy"), held.copy + 1);
        line.insert(QStringLiteral("sheet"), m_ledger->copy(held.order, held.copy).sheets);
        VelaRegistrationLog::append(m_ledger->order(held.order).folder, line);
        return;
    }
}

void CutterQueue::countWaitingOrders()
{
    const QString directory = VelaSettings::instance()->queueDirectory();
    int pending = 0;
    double oldest = 0;
    for (const QString& name : VelaQueueFolders(directory).names()) {
        if (VelaQueueFolders::isFinished(name) || m_stuckOrders.contains(name))
            continue;
        ++pending;
        const double arrived = arrivalSeconds(directory + QLatin1Char('/') + name);
        if (arrived > 0 && (oldest == 0 || arrived < oldest))
            oldest = arrived;
    }
    m_metrics.ordersWaiting(pending, 0, oldest);
}
