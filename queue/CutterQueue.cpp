#include "CutterQueue.h"

#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
#include "VelaPrinter.h"
#include "VelaPrinter_DNP.h"
#include "VelaProduct.h"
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
constexpr int printerIdle = 0;
constexpr int printerPrinting = 1;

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
    if (m_cutter)
        m_cutter->setPrinter(m_printer);
    else
        qCWarning(velaQueue, "CutterQueue: no cutter driver for device %08x; sheets are printed and not cut", cutterId);

    // Each driver is deleted in its own thread once that thread has ended (see the destructor).
    m_printer->moveToThread(m_printerThread);
    connect(m_printerThread, &QThread::finished, m_printer, &QObject::deleteLater);
    if (m_cutter) {
        m_cutter->moveToThread(m_cutterThread);
        connect(m_cutterThread, &QThread::finished, m_cutter, &QObject::deleteLater);
    }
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
    // Starts the queue when no cutter reports idle by itself; the first idle of any kind cancels it.
    m_startupIdle = new QTimer(this);
    m_startupIdle->setSingleShot(true);
    connect(m_startupIdle, &QTimer::timeout, this, &CutterQueue::cutterIsIdle);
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
    if (!m_cutter)
        return;
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted, Qt::QueuedConnection);
    connect(m_cutter, &AbstractCutter::cutterIsIdle, this, &CutterQueue::cutterIsIdle, Qt::QueuedConnection);
}

// The work loop runs in the cutter's thread and never returns while the queue exists.
void CutterQueue::startCutter()
{
    if (m_cutter)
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
    const bool sheetCut = m_sheetInMachine;
    m_sheetInMachine = false;
    if (isExecuting()) {
        // Only the end of this order's sheet moves the order on; other idle reports (a cutter
        // that reconnected, for example) do not start a second order beside it.
        if (sheetCut)
            printNextCopy();
        return;
    }
    machineIsFree();
}

void CutterQueue::machineIsFree()
{
    m_busy = false;
    QTimer::singleShot(0, this, &CutterQueue::checkQueue);
}

void CutterQueue::checkQueue()
{
    qCDebug(velaQueue, "*** CutterQueue::checkQueue() *** Busy: %d", m_busy ? 1 : 0);
    if (m_busy)
        return;
    const qint64 retentionMs = qint64(VelaSettings::instance()->orderRetainHours()) * msPerHour;
    const QDir queue(VelaSettings::instance()->queueDirectory());
    const QFileInfoList folders = queue.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    const QDateTime now = QDateTime::currentDateTime();
    QString chosen;
    for (const QFileInfo& folder : folders) {
        const bool pending = !folder.fileName().endsWith(QLatin1String(".done"));
        if (chosen.isEmpty() && pending) {
            chosen = folder.fileName();
        } else if (isPastRetention(folder.lastModified(), now, retentionMs)) {
            qCDebug(velaQueue, "Killing old order: %s", qUtf8Printable(folder.fileName()));
            removeFolder(folder.absoluteFilePath());
        }
    }
    if (!chosen.isEmpty())
        executeSession(chosen);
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
    m_copy = 0;
    printNextCopy();
}

bool CutterQueue::isExecuting() const
{
    return !m_sessionId.isEmpty();
}

// Moves on to the next copy to print; false when the order has none left.
bool CutterQueue::nextCopy()
{
    while (!m_jobs.isEmpty()) {
        if (m_copy < m_jobs.first().quantity) {
            ++m_copy;
            return true;
        }
        m_jobs.removeFirst();
        m_copy = 0;
    }
    return false;
}

// Whether copies are left after the one being printed.
bool CutterQueue::hasMoreCopies() const
{
    for (int i = 0; i < m_jobs.size(); ++i) {
        if ((i == 0 ? m_copy : 0) < m_jobs.at(i).quantity)
            return true;
    }
    return false;
}

void CutterQueue::printNextCopy()
{
    while (nextCopy()) {
        const StickerJob& job = m_jobs.first();
        if (printSticker(job.imageFile, job.cutFile, job.cutMode, job.cutIncrease) && offerSheet() != SheetOffer::GivenUp)
            return;
    }
    finishOrder();
}

bool CutterQueue::printSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease)
{
    qCDebug(velaQueue, "CutterQueue::printSticker('%s','%s','%s',%d)", qUtf8Printable(imageFile), qUtf8Printable(cutFile),
           qUtf8Printable(cutMode), cutIncrease);
    const QSize printSize = VelaSheetImage::printSize();
    const KAV_StickerCutPath cutPath(cutFile, cutMode, cutIncrease, printSize);
    const QImage scaled = VelaSheetImage::scaleImage(imageFile, printSize, VelaSheetImage::pictureMargin(cutMode), false);
    const QImage sheet = VelaSheetImage::prepareImage(scaled, cutPath, -1);
    if (sheet.isNull())
        return false;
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

// Hands the prepared sheet to the cutter and the printer. A busy printer gets it again a moment
// later; only a printer error gives the copy up.
CutterQueue::SheetOffer CutterQueue::offerSheet()
{
    if (m_cutter)
        m_cutter->setCutPath(m_sheetCutPath);
    bool printed = false;
    // The queue waits meanwhile, so the printer's thread may read the sheet where it is.
    QMetaObject::invokeMethod(m_printer, [this] { return m_printer->printImage(m_sheet); },
                              Qt::BlockingQueuedConnection, &printed);
    if (printed) {
        sheetSent();
        return SheetOffer::Sent;
    }
    const int quantity = m_jobs.first().quantity;
    // printImage has just refreshed the printer's status.
    const int code = m_printer->getStatus(QStringLiteral("printerCode")).toInt();
    if (code == printerIdle || code == printerPrinting) {
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d waits for the printer", qUtf8Printable(m_sessionId),
               m_copy, quantity);
        QTimer::singleShot(timing().printerRetryMs, this, &CutterQueue::retrySheet);
        return SheetOffer::Waiting;
    }
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d of '%s' given up: printer status %d (%s)",
             qUtf8Printable(m_sessionId), m_copy, quantity, qUtf8Printable(m_jobs.first().imageFile), code,
             qUtf8Printable(m_printer->getStatus(QStringLiteral("printerStatus")).toString()));
    m_sheet = QImage();
    return SheetOffer::GivenUp;
}

void CutterQueue::retrySheet()
{
    if (offerSheet() == SheetOffer::GivenUp)
        printNextCopy();
}

// The order is done once its last sheet has gone out; the next copy waits for the cutter's idle.
void CutterQueue::sheetSent()
{
    m_sheet = QImage();
    m_sheetInMachine = m_cutter != nullptr;
    if (!hasMoreCopies())
        finishOrder();
    else if (!m_cutter)
        QTimer::singleShot(0, this, &CutterQueue::printNextCopy);
}

void CutterQueue::finishOrder()
{
    if (!QDir().rename(m_folder, m_folder + QStringLiteral(".done"))) {
        qCDebug(velaQueue, "Could not rename %s", qUtf8Printable(m_folder));
        removeFolder(m_folder);
    }
    qCDebug(velaQueue, "CutterQueue::executeSession('%s') Done", qUtf8Printable(m_sessionId));
    m_sessionId.clear();
    m_folder.clear();
    m_sheetCutPath = KAV_StickerCutPath();
    // With the last sheet still in the cutter, its idle report frees the machine.
    if (!m_sheetInMachine)
        machineIsFree();
}
