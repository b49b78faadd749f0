#include "CutterQueue.h"

#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
#include "VelaOrderFolder.h"
#include "VelaOwnFolder.h"
#include "VelaPlacedPicture.h"
#include "VelaPrinter.h"
#include "VelaPrinter_DNP.h"
#include "VelaProduct.h"
#include "VelaQueueFolders.h"
#include "VelaQueueLog.h"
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
constexpr qint64 sweepIntervalMs = 60000;
constexpr int printerIdle = 0;
constexpr int printerBusy = 1;
const QString cutterIdleState = QStringLiteral("Idle");
// The drivers' states in which they take no sheet until the service, the link or the operator
// brings them back.
const QStringList cutterAwayStates{QStringLiteral("WaitForService"), QStringLiteral("WaitForConnection"),
                                   QStringLiteral("CommunicationError"), QStringLiteral("ServiceMode")};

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

// The first copy that waits to be printed, -1 when none does.
int waitingCopy(const VelaOrderProgress& progress)
{
    for (int i = 0; i < progress.count(); ++i) {
        if (progress.at(i).state == VelaOrderProgress::State::Pending)
            return i;
    }
    return -1;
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

bool orderFailed(const VelaOrderProgress& progress)
{
    if (!progress.failure().isEmpty())
        return true;
    for (int i = 0; i < progress.count(); ++i) {
        if (progress.at(i).state == VelaOrderProgress::State::Failed)
            return true;
    }
    return false;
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

void CutterQueue::connectDevices()
{
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::cutterIsIdle, this, &CutterQueue::cutterIsIdle, Qt::QueuedConnection);
    connect(m_cutter, &VelaDevice::statusChanged, this, &CutterQueue::cutterStatusChanged, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::sheetTakenOver, this, &CutterQueue::sheetTakenOver, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::sheetHandedOver, this, &CutterQueue::sheetHandedOver, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::sheetCut, this, &CutterQueue::sheetCut, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::sheetLost, this, &CutterQueue::sheetLost, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::sheetRejected, this, &CutterQueue::sheetRejected, Qt::QueuedConnection);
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

void CutterQueue::cutterStatusChanged(const QVariantMap& status)
{
    const QVariant state = status.value(QStringLiteral("cutterStatus"));
    if (!state.isValid())
        return;
    m_cutterState = state.toString();
    if (m_cutterState != cutterIdleState)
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
    const QStringList active = activeOrders() + m_stuckOrders;
    // An order begun before (its progress file makes its folder look newer than it is) is
    // finished first, else the oldest pending one.
    QString chosen = begunOrder(directory, folders.names(), active);
    if (chosen.isEmpty())
        chosen = folders.oldestPending(active);
    sweepExpired(folders, active + QStringList(chosen));
    if (chosen.isEmpty())
        return false;
    if (dropCancelled(chosen))
        return beginNextOrder();
    m_ordersMayWait = true;
    beginOrder(chosen);
    return true;
}

QStringList CutterQueue::activeOrders() const
{
    QStringList names;
    for (const OrderPointer& order : m_orders)
        names << order->id;
    return names;
}

QString CutterQueue::begunOrder(const QString& directory, QStringList names, const QStringList& skip)
{
    names.sort();
    for (const QString& name : qAsConst(names)) {
        if (!VelaQueueFolders::isFinished(name) && !skip.contains(name)
            && hasProgress(QFileInfo(directory + QLatin1Char('/') + name))
            && !VelaOrderFolder(directory + QLatin1Char('/') + name).isHeld())
            return name;
    }
    return QString();
}

// Old folders go at most once a minute: the sweep reads every folder's time.
void CutterQueue::sweepExpired(const VelaQueueFolders& folders, const QStringList& keep)
{
    if (m_lastSweep.isValid() && m_lastSweep.elapsed() < sweepIntervalMs)
        return;
    m_lastSweep.start();
    const qint64 retentionMs = qint64(VelaSettings::instance()->orderRetainHours()) * msPerHour;
    const QString directory = VelaSettings::instance()->queueDirectory();
    for (const QString& name : folders.expired(QDateTime::currentDateTime(), retentionMs, keep.value(0))) {
        if (keep.contains(name))
            continue;
        qCDebug(velaQueue, "Killing old order: %s", qUtf8Printable(name));
        removeFolder(directory + QLatin1Char('/') + name);
    }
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

void CutterQueue::executeSession(QString sessionId)
{
    if (activeOrders().contains(sessionId)) {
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
    OrderPointer order(new Order);
    order->id = sessionId;
    order->folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + sessionId;
    order->jobs = stickerJobs(readOrder(order->folder + QStringLiteral("/order.json")), order->folder);
    order->progress = VelaOrderProgress::load(order->folder, sessionId, order->jobs);
    order->arrived = arrivalSeconds(order->folder);
    VelaOrderProgress& progress = order->progress;
    // A sheet printed by an earlier run and not cut is gone: its copy is printed again.
    for (int i = 0; i < progress.count(); ++i) {
        if (progress.at(i).state == VelaOrderProgress::State::Printed)
            progress.at(i).state = VelaOrderProgress::State::Pending;
    }
    m_orders.append(order);
    if (progress.count() == 0) {
        const QString reason = QStringLiteral("the order names no sticker to print");
        qCWarning(velaQueue, "CutterQueue::executeSession('%s') %s", qUtf8Printable(sessionId), qUtf8Printable(reason));
        progress.setFailure(reason);
        reportFailure(QStringLiteral("%1: %2").arg(sessionId, reason));
        progress.save();
    } else if (progress.nextCopy() != 0) {
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') resumes at copy %d of %d", qUtf8Printable(sessionId),
               progress.nextCopy() + 1, progress.count());
    }
    // Cancelled while it printed, before a restart: no further copy.
    if (VelaOrderFolder(order->folder).isCancelled())
        cancelWaitingCopies(order);
}

// Prints the next copy waiting, once the machine can take it: the printer must hold no sheet of
// the queue. Orders with no copy left are finished.
void CutterQueue::printNextSheet()
{
    if (m_busy)
        return;
    if (printerHoldsSheet()) {
        showMachine();
        return;
    }
    for (;;) {
        const Copy copy = nextCopy();
        if (!copy.order) {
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
        for (const OrderPointer& order : qAsConst(m_orders)) {
            const int index = waitingCopy(order->progress);
            if (index >= 0)
                return Copy{order, index};
        }
        finishOrders();
        if (!m_ordersMayWait || !beginNextOrder())
            return Copy();
    }
}

// Made while the sheet before it prints, so that it is ready at that sheet's hand-over; not
// while the cutter holds a sheet, whose cut must reach the progress file without delay.
void CutterQueue::prepareAhead()
{
    if (!printerHoldsSheet() || cutterHoldsSheet())
        return;
    const Copy copy = nextCopy();
    if (copy.order)
        prepareCopy(copy);
}

// Whether a fault, the link or the operator keeps the cutter from taking sheets.
bool CutterQueue::cutterIsAway() const
{
    return m_cutterState.isEmpty() || cutterAwayStates.contains(m_cutterState);
}

QString CutterQueue::cutterStateText() const
{
    return m_cutterState.isEmpty() ? QStringLiteral("not connected") : m_cutterState;
}

bool CutterQueue::printerHoldsSheet() const
{
    return std::any_of(m_machine.cbegin(), m_machine.cend(), [](const MachineSheet& sheet) { return !sheet.handedOver; });
}

// Whether the cutter or the printer cannot take a sheet now; the status says which and why.
bool CutterQueue::waitsForDevices(const Copy& copy)
{
    // A cutter that holds a sheet of the queue takes the next one after it; one that holds none
    // must be ready for it.
    if (m_machine.isEmpty() && !m_cutterIdle) {
        setState(QStringLiteral("waiting for cutter: %1").arg(cutterStateText()), copy);
        return true;
    }
    if (m_printer->getUsbId() == 0) {
        setState(QStringLiteral("waiting for printer: no printer configured"), copy);
        return true;
    }
    // A printer still busy with the last sheet's cut is asked afresh when the sheet is sent.
    const QVariant code = m_printer->getStatus(QStringLiteral("printerCode"));
    if (code.isValid() && code.toInt() != printerIdle && code.toInt() != printerBusy) {
        setState(QStringLiteral("waiting for printer: %1")
                     .arg(m_printer->getStatus(QStringLiteral("printerStatus")).toString()),
                 copy);
        m_printerRetry->start(timing().printerRetryMs);
        return true;
    }
    return false;
}

// The sheet of copy's sticker, made once for all its copies; false when the sticker cannot be
// made, and the copy has failed.
bool CutterQueue::prepareCopy(const Copy& copy)
{
    const int sticker = copy.order->progress.at(copy.index).sticker;
    if (copy.order == m_sheetOrder && sticker == m_sheetSticker)
        return true;
    const StickerJob& job = copy.order->jobs.at(sticker);
    if (!prepareSticker(job.imageFile, job.cutFile, job.cutMode, job.cutIncrease)) {
        failCopy(copy, QStringLiteral("the picture cannot be read"));
        return false;
    }
    m_sheetOrder = copy.order;
    m_sheetSticker = sticker;
    return true;
}

bool CutterQueue::prepareSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease)
{
    qCDebug(velaQueue, "CutterQueue::printSticker('%s','%s','%s',%d)", qUtf8Printable(imageFile), qUtf8Printable(cutFile),
           qUtf8Printable(cutMode), cutIncrease);
    m_sheetOrder.reset();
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
    const int sheet = ++m_lastSheet;
    const int copies = copy.order->progress.count();
    m_cutter->expectSheet(sheet, m_sheetCutPath);
    bool printed = false;
    // The queue waits meanwhile, so the printer's thread may read the sheet where it is.
    QMetaObject::invokeMethod(m_printer, [this] { return m_printer->printImage(m_sheet); },
                              Qt::BlockingQueuedConnection, &printed);
    if (!printed) {
        m_cutter->withdrawSheet(sheet);
        // printImage has just refreshed the printer's status.
        const int code = m_printer->getStatus(QStringLiteral("printerCode")).toInt();
        const QString text = m_printer->getStatus(QStringLiteral("printerStatus")).toString();
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d waits for the printer (%d %s)",
               qUtf8Printable(copy.order->id), copy.index + 1, copies, code, qUtf8Printable(text));
        setState(code == printerIdle ? QStringLiteral("waiting for printer")
                                     : QStringLiteral("waiting for printer: %1").arg(text),
                 copy);
        m_printerRetry->start(timing().printerRetryMs);
        return;
    }
    m_machine.append(MachineSheet{sheet, copy, false, false});
    m_metrics.sheetPrinted();
    m_cutterIdle = false;
    VelaOrderProgress::Copy& entry = copy.order->progress.at(copy.index);
    entry.state = VelaOrderProgress::State::Printed;
    ++entry.sheets;
    copy.order->progress.save();
    showMachine();
    prepareAhead();
}

bool CutterQueue::cutterHoldsSheet() const
{
    return std::any_of(m_machine.cbegin(), m_machine.cend(), [](const MachineSheet& sheet) { return sheet.handedOver; });
}

int CutterQueue::machineIndex(int sheet) const
{
    for (int i = 0; i < m_machine.size(); ++i) {
        if (sheet != 0 && m_machine.at(i).sheet == sheet)
            return i;
    }
    qCDebug(velaQueue, "CutterQueue: the cutter reports sheet %d, which the machine does not hold", sheet);
    return -1;
}

void CutterQueue::sheetTakenOver(int sheet)
{
    const int index = machineIndex(sheet);
    if (index < 0)
        return;
    m_machine[index].takenOver = true;
    showMachine();
}

// The printer's paper path is free: the next sheet may print while this one is cut.
void CutterQueue::sheetHandedOver(int sheet)
{
    const int index = machineIndex(sheet);
    if (index < 0)
        return;
    m_machine[index].takenOver = true;
    m_machine[index].handedOver = true;
    showMachine();
    printNextSheet();
}

void CutterQueue::sheetCut(int sheet)
{
    const int index = machineIndex(sheet);
    if (index < 0)
        return;
    const Copy copy = m_machine.takeAt(index).copy;
    copy.order->progress.at(copy.index).state = VelaOrderProgress::State::Cut;
    copy.order->progress.save();
    m_metrics.sheetCut(nowSeconds());
    setSheetFault(QString());
    finishOrders();
    printNextSheet();
    prepareAhead();
}

void CutterQueue::sheetLost(int sheet, const QString& reason)
{
    const int index = machineIndex(sheet);
    if (index < 0)
        return;
    m_metrics.sheetWasted(reason);
    const Copy& copy = m_machine.at(index).copy;
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d: its sheet is lost (%s) and printed again",
             qUtf8Printable(copy.order->id), copy.index + 1, copy.order->progress.count(), qUtf8Printable(reason));
    sheetGone(index, reason);
}

void CutterQueue::sheetRejected(int sheet, const QString& reason)
{
    const int index = machineIndex(sheet);
    if (index < 0)
        return;
    m_metrics.sheetWasted(reason);
    const Copy copy = m_machine.at(index).copy;
    VelaOrderProgress::Copy& entry = copy.order->progress.at(copy.index);
    if (++entry.rejected >= maxRejectedSheets) {
        m_machine.removeAt(index);
        failCopy(copy, QStringLiteral("%1 sheets could not be cut: %2").arg(entry.rejected).arg(reason));
        finishOrders();
        printNextSheet();
        return;
    }
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d: its sheet could not be cut (%s) and is "
                        "printed again",
             qUtf8Printable(copy.order->id), copy.index + 1, copy.order->progress.count(), qUtf8Printable(reason));
    sheetGone(index, reason);
}

// The sheet will not be cut: its copy is printed again when the machine is ready.
void CutterQueue::sheetGone(int index, const QString& reason)
{
    const Copy copy = m_machine.takeAt(index).copy;
    VelaOrderProgress::Copy& entry = copy.order->progress.at(copy.index);
    entry.state = VelaOrderProgress::State::Pending;
    entry.reason = reason;
    copy.order->progress.save();
    setSheetFault(reason);
    emit copySheetLost(copy.order->id, copy.index + 1, copy.order->progress.count(), reason);
    // Of a cancelled order, no sheet is printed again.
    if (VelaOrderFolder(copy.order->folder).isCancelled()) {
        cancelWaitingCopies(copy.order);
        finishOrders();
    }
    printNextSheet();
    prepareAhead();
}

void CutterQueue::failCopy(const Copy& copy, const QString& reason)
{
    VelaOrderProgress& progress = copy.order->progress;
    VelaOrderProgress::Copy& entry = progress.at(copy.index);
    entry.state = VelaOrderProgress::State::Failed;
    entry.reason = reason;
    progress.save();
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d ('%s') failed: %s",
             qUtf8Printable(copy.order->id), copy.index + 1, progress.count(), qUtf8Printable(entry.file),
             qUtf8Printable(reason));
    reportFailure(QStringLiteral("%1 copy %2 of %3 (%4): %5")
                      .arg(copy.order->id)
                      .arg(copy.index + 1)
                      .arg(progress.count())
                      .arg(entry.file, reason));
    emit copyFailed(copy.order->id, copy.index + 1, progress.count(), reason);
}

// The orders whose every copy is cut or has failed.
void CutterQueue::finishOrders()
{
    const QList<OrderPointer> orders = m_orders;
    for (const OrderPointer& order : orders) {
        if (order->progress.nextCopy() < 0)
            finishOrder(order);
    }
}

// The folder is renamed, and the order forgotten.
void CutterQueue::finishOrder(const OrderPointer& order)
{
    announceFinished(order);
    if (!QDir().rename(order->folder, order->folder + QStringLiteral(".done"))) {
        qCDebug(velaQueue, "Could not rename %s", qUtf8Printable(order->folder));
        if (!removeFolder(order->folder)) {
            // Taking it up again would finish it again, for ever; it waits for a restart.
            qCWarning(velaQueue, "CutterQueue::executeSession('%s') its folder can be neither renamed nor removed "
                                 "and is left alone",
                      qUtf8Printable(order->id));
            m_stuckOrders.append(order->id);
        }
    }
    qCDebug(velaQueue, "CutterQueue::executeSession('%s') Done", qUtf8Printable(order->id));
    m_metrics.orderFinished(orderFailed(order->progress), order->arrived, nowSeconds());
    m_orders.removeOne(order);
    if (m_sheetOrder == order) {
        m_sheetOrder.reset();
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
    status.insert(QStringLiteral("queueOrder"), copy.order ? copy.order->id : QString());
    status.insert(QStringLiteral("queueCopy"), copy.index + 1);
    status.insert(QStringLiteral("queueCopies"), copy.order ? copy.order->progress.count() : 0);
    if (status == m_status)
        return;
    m_status = status;
    publishStatus();
}

// The newest sheet in the machine: printed or waiting in the printer (while the one before it
// may be cut), or taken over by the cutter.
void CutterQueue::showMachine()
{
    if (m_machine.isEmpty()) {
        setState(QStringLiteral("idle"));
        return;
    }
    const MachineSheet& newest = m_machine.constLast();
    if (newest.takenOver)
        setState(QStringLiteral("cutting"), newest.copy);
    else if (m_machine.size() == 1 && cutterIsAway())
        setState(QStringLiteral("waiting for cutter: %1").arg(cutterStateText()), newest.copy);
    else if (m_machine.size() > 1)
        setState(QStringLiteral("printing and cutting"), newest.copy);
    else
        setState(QStringLiteral("printing"), newest.copy);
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

// ---- the operator's job control -------------------------------------------------------------

QStringList CutterQueue::begunOrders() const
{
    return activeOrders();
}

VelaJobControl::Result CutterQueue::cancelOrder(const QString& id)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaFileName::isPlain(id) || VelaQueueFolders::isFinished(id) || !QFileInfo(folder).isDir())
        return VelaJobControl::Result::Unknown;
    // The mark goes first: a restart in between still knows of the cancel.
    VelaOrderFolder(folder).markCancelled();
    for (const OrderPointer& order : qAsConst(m_orders)) {
        if (order->id != id)
            continue;
        qCWarning(velaQueue, "CutterQueue::cancelOrder('%s') no further copy is printed", qUtf8Printable(id));
        cancelWaitingCopies(order);
        finishOrders();
        printNextSheet();
        return VelaJobControl::Result::Done;
    }
    dropCancelled(id);
    countWaitingOrders();
    return VelaJobControl::Result::Done;
}

VelaJobControl::Result CutterQueue::holdOrder(const QString& id, bool held)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaFileName::isPlain(id) || VelaQueueFolders::isFinished(id) || !QFileInfo(folder).isDir())
        return VelaJobControl::Result::Unknown;
    if (held && activeOrders().contains(id))
        return VelaJobControl::Result::Printing;
    if (!VelaOrderFolder(folder).setHeld(held))
        qCWarning(velaQueue, "CutterQueue::holdOrder('%s') the mark cannot be changed", qUtf8Printable(id));
    if (!held) {
        m_ordersMayWait = true;
        printNextSheet();
    }
    return VelaJobControl::Result::Done;
}

// The copies not in the machine give way; those in it are finished and cut.
void CutterQueue::cancelWaitingCopies(const OrderPointer& order)
{
    VelaOrderProgress& progress = order->progress;
    for (int i = 0; i < progress.count(); ++i) {
        VelaOrderProgress::Copy& entry = progress.at(i);
        if (entry.state == VelaOrderProgress::State::Pending) {
            entry.state = VelaOrderProgress::State::Failed;
            entry.reason = VelaOrderFolder::cancelledReason;
        }
    }
    progress.save();
    if (m_sheetOrder == order) {
        m_sheetOrder.reset();
        m_sheetSticker = -1;
    }
}

// An order cancelled before the queue began it goes with its folder; false for any other.
bool CutterQueue::dropCancelled(const QString& id)
{
    const QString folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + id;
    if (!VelaOrderFolder(folder).isCancelled() || hasProgress(QFileInfo(folder)))
        return false;
    qCWarning(velaQueue, "CutterQueue::cancelOrder('%s') removed before it was printed", qUtf8Printable(id));
    if (!removeFolder(folder))
        m_stuckOrders.append(id);
    return true;
}

void CutterQueue::announceFinished(const OrderPointer& order)
{
    const VelaOrderProgress& progress = order->progress;
    int made = 0;
    int failed = 0;
    for (int i = 0; i < progress.count(); ++i) {
        const VelaOrderProgress::Copy& entry = progress.at(i);
        made += entry.state == VelaOrderProgress::State::Cut ? 1 : 0;
        failed += entry.state == VelaOrderProgress::State::Failed && entry.reason != VelaOrderFolder::cancelledReason;
    }
    emit orderFinished(order->id, progress.count(), made, failed, VelaOrderFolder(order->folder).isCancelled());
}

// Why the cutter could not work the last sheet, until a sheet is cut.
void CutterQueue::setSheetFault(const QString& reason)
{
    if (m_status.value(QStringLiteral("queueSheetFault")).toString() == reason
        && m_status.contains(QStringLiteral("queueSheetFault")))
        return;
    m_status.insert(QStringLiteral("queueSheetFault"), reason.isNull() ? QStringLiteral("") : reason);
    publishStatus();
}
