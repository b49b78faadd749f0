#include "CutterQueue.h"

#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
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
#include <QThread>
#include <QTimer>

namespace {
constexpr qint64 msPerHour = 3600000;
constexpr qint64 sweepIntervalMs = 60000;
constexpr int printerIdle = 0;
const QString cutterIdleState = QStringLiteral("Idle");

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
    if (QFileInfo(own).isFile())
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

void removeFolder(const QString& path)
{
    QDir(path).removeRecursively();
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
    const QStringList names = sessions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        removeFolder(sessions.filePath(name));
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
    if (isExecuting()) {
        printNextSheet();
        return;
    }
    machineIsFree();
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
    if (m_busy)
        return;
    const QString directory = VelaSettings::instance()->queueDirectory();
    const VelaQueueFolders folders(directory);
    // An order begun before (its progress file makes its folder look newer than it is) is
    // finished first, else the oldest pending one.
    QString chosen = begunOrder(directory, folders.names());
    if (chosen.isEmpty())
        chosen = folders.oldestPending();
    sweepExpired(folders, chosen);
    if (chosen.isEmpty())
        setState(QStringLiteral("idle"));
    else
        executeSession(chosen);
}

QString CutterQueue::begunOrder(const QString& directory, QStringList names)
{
    names.sort();
    for (const QString& name : qAsConst(names)) {
        if (!VelaQueueFolders::isFinished(name) && hasProgress(QFileInfo(directory + QLatin1Char('/') + name)))
            return name;
    }
    return QString();
}

// Old folders go at most once a minute: the sweep reads every folder's time.
void CutterQueue::sweepExpired(const VelaQueueFolders& folders, const QString& keep)
{
    if (m_lastSweep.isValid() && m_lastSweep.elapsed() < sweepIntervalMs)
        return;
    m_lastSweep.start();
    const qint64 retentionMs = qint64(VelaSettings::instance()->orderRetainHours()) * msPerHour;
    const QString directory = VelaSettings::instance()->queueDirectory();
    for (const QString& name : folders.expired(QDateTime::currentDateTime(), retentionMs, keep)) {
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
    qCDebug(velaQueue, "CutterQueue::executeSession('%s')", qUtf8Printable(sessionId));
    if (isExecuting()) {
        qCWarning(velaQueue, "CutterQueue::executeSession('%s') refused: order '%s' is still being executed",
                 qUtf8Printable(sessionId), qUtf8Printable(m_sessionId));
        return;
    }
    m_busy = true;
    m_sessionId = sessionId;
    m_folder = VelaSettings::instance()->queueDirectory() + QLatin1Char('/') + sessionId;
    m_jobs = stickerJobs(readOrder(m_folder + QStringLiteral("/order.json")), m_folder);
    m_progress = VelaOrderProgress::load(m_folder, sessionId, m_jobs);
    m_sheetSticker = -1;
    if (m_progress.count() == 0) {
        const QString reason = QStringLiteral("the order names no sticker to print");
        qCWarning(velaQueue, "CutterQueue::executeSession('%s') %s", qUtf8Printable(sessionId), qUtf8Printable(reason));
        m_progress.setFailure(reason);
        reportFailure(QStringLiteral("%1: %2").arg(sessionId, reason));
        saveProgress();
    } else if (m_progress.nextCopy() != 0) {
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') resumes at copy %d of %d", qUtf8Printable(sessionId),
               m_progress.nextCopy() + 1, m_progress.count());
    }
    printNextSheet();
}

bool CutterQueue::isExecuting() const
{
    return !m_sessionId.isEmpty();
}

// Prints the next copy that is not done, once the machine can take it; with no copy left the
// order is finished.
void CutterQueue::printNextSheet()
{
    if (!isExecuting() || m_sheetInMachine != 0)
        return;
    for (;;) {
        const int copy = m_progress.nextCopy();
        if (copy < 0) {
            finishOrder();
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

// Whether the cutter or the printer cannot take a sheet now; the status says which and why.
bool CutterQueue::waitsForDevices(int copy)
{
    if (!m_cutterIdle) {
        const QString state = m_cutterState.isEmpty() ? QStringLiteral("not connected") : m_cutterState;
        setState(QStringLiteral("waiting for cutter: %1").arg(state), copy);
        return true;
    }
    if (m_printer->getUsbId() == 0) {
        setState(QStringLiteral("waiting for printer: no printer configured"), copy);
        return true;
    }
    const QVariant code = m_printer->getStatus(QStringLiteral("printerCode"));
    if (code.isValid() && code.toInt() != printerIdle) {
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
bool CutterQueue::prepareCopy(int copy)
{
    const int sticker = m_progress.at(copy).sticker;
    if (sticker == m_sheetSticker)
        return true;
    const StickerJob& job = m_jobs.at(sticker);
    if (!prepareSticker(job.imageFile, job.cutFile, job.cutMode, job.cutIncrease)) {
        failCopy(copy, QStringLiteral("the picture cannot be read"));
        return false;
    }
    m_sheetSticker = sticker;
    return true;
}

bool CutterQueue::prepareSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease)
{
    qCDebug(velaQueue, "CutterQueue::printSticker('%s','%s','%s',%d)", qUtf8Printable(imageFile), qUtf8Printable(cutFile),
           qUtf8Printable(cutMode), cutIncrease);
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
void CutterQueue::offerSheet(int copy)
{
    const int sheet = ++m_lastSheet;
    m_cutter->expectSheet(sheet, m_sheetCutPath);
    bool printed = false;
    // The queue waits meanwhile, so the printer's thread may read the sheet where it is.
    QMetaObject::invokeMethod(m_printer, [this] { return m_printer->printImage(m_sheet); },
                              Qt::BlockingQueuedConnection, &printed);
    if (!printed) {
        // printImage has just refreshed the printer's status.
        const int code = m_printer->getStatus(QStringLiteral("printerCode")).toInt();
        const QString text = m_printer->getStatus(QStringLiteral("printerStatus")).toString();
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d waits for the printer (%d %s)",
               qUtf8Printable(m_sessionId), copy + 1, m_progress.count(), code, qUtf8Printable(text));
        setState(code == printerIdle ? QStringLiteral("waiting for printer")
                                     : QStringLiteral("waiting for printer: %1").arg(text),
                 copy);
        m_printerRetry->start(timing().printerRetryMs);
        return;
    }
    m_sheetInMachine = sheet;
    m_machineCopy = copy;
    m_cutterIdle = false;
    VelaOrderProgress::Copy& entry = m_progress.at(copy);
    entry.state = VelaOrderProgress::State::Printed;
    ++entry.sheets;
    saveProgress();
    setState(QStringLiteral("printing"), copy);
}

bool CutterQueue::isSheetInMachine(int sheet) const
{
    if (sheet != 0 && sheet == m_sheetInMachine)
        return true;
    qCDebug(velaQueue, "CutterQueue: the cutter reports sheet %d, the machine holds %d", sheet, m_sheetInMachine);
    return false;
}

void CutterQueue::sheetTakenOver(int sheet)
{
    if (isSheetInMachine(sheet))
        setState(QStringLiteral("cutting"), m_machineCopy);
}

void CutterQueue::sheetCut(int sheet)
{
    if (!isSheetInMachine(sheet))
        return;
    m_progress.at(m_machineCopy).state = VelaOrderProgress::State::Cut;
    saveProgress();
    m_sheetInMachine = 0;
    m_machineCopy = -1;
    printNextSheet();
}

void CutterQueue::sheetLost(int sheet, const QString& reason)
{
    if (!isSheetInMachine(sheet))
        return;
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d: its sheet is lost (%s) and printed again",
             qUtf8Printable(m_sessionId), m_machineCopy + 1, m_progress.count(), qUtf8Printable(reason));
    sheetGone(reason);
}

void CutterQueue::sheetRejected(int sheet, const QString& reason)
{
    if (!isSheetInMachine(sheet))
        return;
    VelaOrderProgress::Copy& entry = m_progress.at(m_machineCopy);
    if (++entry.rejected >= maxRejectedSheets) {
        const int copy = m_machineCopy;
        m_sheetInMachine = 0;
        m_machineCopy = -1;
        failCopy(copy, QStringLiteral("%1 sheets could not be cut: %2").arg(entry.rejected).arg(reason));
        printNextSheet();
        return;
    }
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d: its sheet could not be cut (%s) and is "
                        "printed again",
             qUtf8Printable(m_sessionId), m_machineCopy + 1, m_progress.count(), qUtf8Printable(reason));
    sheetGone(reason);
}

// The sheet in the machine will not be cut: its copy is printed again when the machine is ready.
void CutterQueue::sheetGone(const QString& reason)
{
    VelaOrderProgress::Copy& entry = m_progress.at(m_machineCopy);
    entry.state = VelaOrderProgress::State::Pending;
    entry.reason = reason;
    saveProgress();
    m_sheetInMachine = 0;
    m_machineCopy = -1;
    printNextSheet();
}

void CutterQueue::failCopy(int copy, const QString& reason)
{
    VelaOrderProgress::Copy& entry = m_progress.at(copy);
    entry.state = VelaOrderProgress::State::Failed;
    entry.reason = reason;
    saveProgress();
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d ('%s') failed: %s", qUtf8Printable(m_sessionId),
             copy + 1, m_progress.count(), qUtf8Printable(entry.file), qUtf8Printable(reason));
    reportFailure(QStringLiteral("%1 copy %2 of %3 (%4): %5")
                      .arg(m_sessionId)
                      .arg(copy + 1)
                      .arg(m_progress.count())
                      .arg(entry.file, reason));
}

// Every copy is cut or has failed: the folder is renamed, and the next order may start once the
// cutter is idle.
void CutterQueue::finishOrder()
{
    m_printerRetry->stop();
    if (!QDir().rename(m_folder, m_folder + QStringLiteral(".done"))) {
        qCDebug(velaQueue, "Could not rename %s", qUtf8Printable(m_folder));
        removeFolder(m_folder);
    }
    qCDebug(velaQueue, "CutterQueue::executeSession('%s') Done", qUtf8Printable(m_sessionId));
    m_sessionId.clear();
    m_folder.clear();
    m_jobs.clear();
    m_progress = VelaOrderProgress();
    m_sheetSticker = -1;
    m_sheet = QImage();
    m_sheetCutPath = KAV_StickerCutPath();
    setState(QStringLiteral("idle"));
    if (m_cutterIdle)
        machineIsFree();
}

void CutterQueue::saveProgress()
{
    m_progress.save();
}

void CutterQueue::setState(const QString& state, int copy)
{
    QVariantMap status = m_status;
    status.insert(QStringLiteral("queueState"), state);
    status.insert(QStringLiteral("queueOrder"), m_sessionId);
    status.insert(QStringLiteral("queueCopy"), copy + 1);
    status.insert(QStringLiteral("queueCopies"), m_progress.count());
    if (status == m_status)
        return;
    m_status = status;
    publishStatus();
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
