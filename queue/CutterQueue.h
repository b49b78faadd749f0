#pragma once

#include "KAV_StickerCutPath.h"
#include "StickerJob.h"
#include "VelaJobControl.h"
#include "VelaOrderProgress.h"
#include "VelaQueueMetrics.h"
#include "VelaTiming.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class AbstractCutter;
class QThread;
class QTimer;
class VelaPrinter;
class VelaPrinter_DNP;
class VelaQueueFolders;

// Owns the photo printer and the sticker cutter, each in a thread of its own, and executes the
// orders of the queue directory, oldest first (an order already begun before others). Sheets
// overlap: once the printer has handed a sheet over to the cutter, the next is printed while
// the cutter still cuts, and waits in the printer for its own hand-over; never two sheets in the
// printer's paper path. The cutter takes each sheet's cut path from the list the queue fills
// per printed sheet, so each sheet is cut along its own outline. The next order's first sheet
// follows the last sheet of the one before in the same way. What became of each copy is kept in
// the order's progress file: a copy is done once the cutter has cut its sheet, a sheet lost to a
// fault is printed again, and a copy that cannot be made is reported as failed. The order's
// folder is renamed ".done" when no copy is left. Whoever creates the queue wires the devices
// and the queue's status to the REST API and calls checkQueue when an order arrives.
class CutterQueue : public QObject
{
    Q_OBJECT

public:
    struct Timing {
        // From construction to the start of the cutter's work loop, so the devices settle first.
        int startupPauseMs = VelaTiming::ms(1000);
        // From that start to the queue's first check when the cutter does not report idle itself.
        int startupIdleMs = VelaTiming::ms(2000);
        // A printer that is not ready is asked again after this.
        int printerRetryMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    // A copy whose sheets the cutter could not work this often has failed.
    static constexpr int maxRejectedSheets = 3;

    explicit CutterQueue(QObject* parent = nullptr);
    ~CutterQueue() override;

    // The devices, for wiring them to the API. Each lives in its own thread.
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

    // The operator's job control, in the queue's thread.
    QStringList begunOrders() const;
    VelaJobControl::Result cancelOrder(const QString& id);
    VelaJobControl::Result holdOrder(const QString& id, bool held);

signals:
    // The queue's part of the served status: "queueOrder", "queueCopy", "queueCopies",
    // "queueState", "queueFailure" and "queueSheetFault".
    void statusChanged(const QVariantMap& status);
    // For the journal; copy counts from 1.
    void copySheetLost(const QString& order, int copy, int copies, const QString& reason);
    void copyFailed(const QString& order, int copy, int copies, const QString& reason);
    void orderFinished(const QString& order, int copies, int made, int failed, bool cancelled);

public slots:
    void cutterIsIdle();
    void checkQueue();
    void executeSession(QString sessionId);

private:
    // An order begun and not yet finished.
    struct Order {
        QString id;
        QString folder;
        QList<StickerJob> jobs;
        VelaOrderProgress progress;
        // When the order arrived (its order file was written), in seconds since 1970; 0 unknown.
        double arrived = 0;
    };
    using OrderPointer = QSharedPointer<Order>;
    // A copy of a begun order; no order for none.
    struct Copy {
        OrderPointer order;
        int index = -1;
    };
    // A sheet printed for the queue whose end the cutter has not told yet.
    struct MachineSheet {
        int sheet = 0;
        Copy copy;
        bool takenOver = false;
        bool handedOver = false;
    };

    void connectDevices();
    void startCutter();
    static void removeStaleSessions();
    static QString begunOrder(const QString& directory, QStringList names, const QStringList& skip);
    void sweepExpired(const VelaQueueFolders& folders, const QStringList& keep);
    bool beginNextOrder();
    void beginOrder(const QString& sessionId);
    QStringList activeOrders() const;

    // The cutter's and the printer's reports.
    void cutterStatusChanged(const QVariantMap& status);
    void sheetTakenOver(int sheet);
    void sheetHandedOver(int sheet);
    void sheetCut(int sheet);
    void sheetLost(int sheet, const QString& reason);
    void sheetRejected(int sheet, const QString& reason);
    int machineIndex(int sheet) const;
    void sheetGone(int index, const QString& reason);

    bool prepareSticker(const QString& imageFile, const QString& cutFile, const QString& cutMode, int cutIncrease);
    void printNextSheet();
    Copy nextCopy();
    void prepareAhead();
    bool printerHoldsSheet() const;
    bool cutterHoldsSheet() const;
    bool cutterIsAway() const;
    QString cutterStateText() const;
    bool prepareCopy(const Copy& copy);
    bool waitsForDevices(const Copy& copy);
    void offerSheet(const Copy& copy);
    void failCopy(const Copy& copy, const QString& reason);
    void finishOrders();
    void finishOrder(const OrderPointer& order);
    void machineIsFree();
    void cancelWaitingCopies(const OrderPointer& order);
    bool dropCancelled(const QString& id);
    void announceFinished(const OrderPointer& order);
    void setSheetFault(const QString& reason);

    void setState(const QString& state);
    void setState(const QString& state, const Copy& copy);
    void showMachine();
    void reportFailure(const QString& failure);
    void publishStatus();
    // The orders not finished, counted from the directory's names when one arrives or ends.
    void countWaitingOrders();

    VelaPrinter_DNP* m_printer = nullptr;
    AbstractCutter* m_cutter = nullptr;
    QThread* m_printerThread = nullptr;
    QThread* m_cutterThread = nullptr;
    // Starting: no order is taken up before the cutter has first reported idle (or did not
    // within its time).
    bool m_busy = true;
    QTimer* m_startupPause = nullptr;
    QTimer* m_startupIdle = nullptr;
    QTimer* m_printerRetry = nullptr;
    QElapsedTimer m_lastSweep;

    // The cutter has reported idle and taken nothing since; its last state, for the status.
    bool m_cutterIdle = false;
    QString m_cutterState;

    // The orders begun, oldest first, and whether the queue directory may hold one not begun
    // (an order arrived, or the last look found one); the sheets in the machine, oldest first:
    // at most one in the cutter and one in the printer; the last sheet number handed out; the
    // prepared sheet of one sticker, kept while its copies wait for the machine or are printed
    // again.
    QList<OrderPointer> m_orders;
    bool m_ordersMayWait = true;
    // Finished orders whose folder could be neither renamed nor removed: never taken up again.
    QStringList m_stuckOrders;
    QList<MachineSheet> m_machine;
    int m_lastSheet = 0;
    OrderPointer m_sheetOrder;
    int m_sheetSticker = -1;
    QImage m_sheet;
    KAV_StickerCutPath m_sheetCutPath;

    QVariantMap m_status;
    VelaQueueMetrics m_metrics;
};
