#pragma once

#include "KAV_StickerCutPath.h"
#include "StickerJob.h"
#include "VelaTiming.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>

class AbstractCutter;
class QThread;
class QTimer;
class VelaPrinter;
class VelaPrinter_DNP;

// Owns the photo printer and the sticker cutter, each in a thread of its own, and executes the
// orders of the queue directory one at a time, oldest first. The sheets of an order go into the
// machine one at a time: the next is printed only once the cutter has reported that it is idle
// again, so each sheet is cut along its own outline. Whoever creates the queue wires the devices
// to the REST API and calls checkQueue when an order arrives.
class CutterQueue : public QObject
{
    Q_OBJECT

public:
    struct Timing {
        // From construction to the start of the cutter's work loop, so the devices settle first.
        int startupPauseMs = VelaTiming::ms(1000);
        // From that start to the queue's first check when the cutter does not report idle itself.
        int startupIdleMs = VelaTiming::ms(2000);
        // A printer that is busy is offered the sheet again after this.
        int printerRetryMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    explicit CutterQueue(QObject* parent = nullptr);
    ~CutterQueue() override;

    // The devices, for wiring them to the API. Each lives in its own thread; the cutter is null
    // when no driver fits the configured cutter.
    VelaPrinter* printer() const;
    AbstractCutter* cutter() const;

    // The sheet's picture, small, clipped to its cut path and with the cut line dotted in red;
    // transparent outside the cut. Touches no queue state, so any thread may call it.
    static QImage createPreview(const QString& imageFile, const QString& cutFile,
                                const QString& cutMode, int cutIncrease,
                                const QSize& previewSize);

    // The product maps of an order file: its array, or its one object as an array of one.
    static QVariantList readOrder(const QString& path);
    // The sticker jobs of an order's products, in printing order; folder is the order's folder.
    static QList<StickerJob> stickerJobs(const QVariantList& products, const QString& folder);
    // A device id from "vendor:product" in hexadecimal; a field that is no number reads as 0.
    static quint32 deviceId(const QString& usbDevice);
    // Whether a folder last modified at modified is older than the retention at now.
    static bool isPastRetention(const QDateTime& modified, const QDateTime& now, qint64 retentionMs);

public slots:
    void cutterIsIdle();
    void checkQueue();
    void executeSession(QString sessionId);

private:
    void connectDevices();
    void startCutter();
    static void removeStaleSessions();

    bool printSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease);
    enum class SheetOffer { Sent, Waiting, GivenUp };

    bool nextCopy();
    bool hasMoreCopies() const;
    void printNextCopy();
    SheetOffer offerSheet();
    void retrySheet();
    void sheetSent();
    void finishOrder();
    void machineIsFree();
    bool isExecuting() const;

    VelaPrinter_DNP* m_printer = nullptr;
    AbstractCutter* m_cutter = nullptr;
    QThread* m_printerThread = nullptr;
    QThread* m_cutterThread = nullptr;
    bool m_busy = true;
    QTimer* m_startupPause = nullptr;
    QTimer* m_startupIdle = nullptr;

    // The order being executed: its remaining jobs, the copy of the first job being printed,
    // and that copy's prepared sheet and cut path while it waits for the printer.
    QString m_sessionId;
    QString m_folder;
    QList<StickerJob> m_jobs;
    int m_copy = 0;
    QImage m_sheet;
    KAV_StickerCutPath m_sheetCutPath;
    bool m_sheetInMachine = false;
};
