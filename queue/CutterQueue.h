#pragma once

#include "AbstractCutter.h"
#include "KAV_StickerCutPath.h"
#include "StickerJob.h"
#include "VelaJobControl.h"
#include "VelaPreparedSheet.h"
#include "VelaQueueDirectory.h"
#include "VelaQueueMetrics.h"
#include "VelaQueueStatus.h"
#include "VelaSheetLedger.h"
#include "VelaTiming.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class QTimer;
class VelaPrinter;
class VelaDeviceThreads;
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
    struct Timing
    {
        // From construction to the start of the cutter's work loop, so the devices settle first.
        int startupPauseMs = VelaTiming::ms(1000);
        // From that start to the queue's first check when the cutter does not report idle itself.
        int startupIdleMs = VelaTiming::ms(2000);
        // A printer that is not ready is asked again after this.
        int printerRetryMs = VelaTiming::ms(1000);
        // Finished orders past their retention are deleted this often, and at once when the
        // retention changes.
        int retentionSweepMs = VelaTiming::ms(15 * 60 * 1000);
    };
    static Timing& timing();

    explicit CutterQueue(QObject* parent = nullptr);
    ~CutterQueue() override;

    // The devices, for wiring them to the API. Each lives in its own thread.
    VelaPrinter* printer() const;
    AbstractCutter* cutter() const;
    // Where each sheet of each copy of the begun orders is. Lives in the queue's thread; safe
    // from any thread.
    VelaSheetLedger* ledger() const;

    // The sheet's picture, small, clipped to its cut path and with the cut line dotted in red;
    // transparent outside the cut. Touches no queue state, so any thread may call it.
    static QImage createPreview(const QString& imageFile, const QString& cutFile, const QString& cutMode,
                                int cutIncrease, const QSize& previewSize);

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
    void executeSession(const QString& sessionId);

private:
    using Copy = VelaSheetLedger::Copy;

    void connectDevices();
    void startCutter();
    void sweepExpired();
    static VelaQueueDirectory directory();
    bool beginNextOrder();
    void beginOrder(const QString& sessionId);
    QStringList activeOrders() const;

    // The cutter's reports, and what the ledger made of them and of the queue's own marks.
    void cutterReadinessChanged(AbstractCutter::Readiness readiness, const QString& state);
    void sheetChanged(const VelaSheetLedger::Sheet& sheet);
    void copyChanged(const VelaSheetLedger::Copy& copy);

    void printNextSheet();
    Copy nextCopy();
    void prepareAhead();
    bool cutterIsAway() const;
    QString cutterStateText() const;
    bool prepareCopy(const Copy& copy);
    bool waitsForDevices(const Copy& copy);
    void offerSheet(const Copy& copy);
    void finishOrders();
    void finishOrder(const QString& id);
    void machineIsFree();
    void cancelWaitingCopies(const QString& id);
    bool dropCancelled(const QString& id);
    void sheetNotCut(const VelaSheetLedger::Sheet& sheet);
    void announceFinished(const VelaSheetLedger::Order& order);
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
    std::unique_ptr<VelaDeviceThreads> m_devices;
    // Starting: no order is taken up before the cutter has first reported idle (or did not
    // within its time).
    bool m_busy = true;
    QTimer* m_startupPause = nullptr;
    QTimer* m_startupIdle = nullptr;
    QTimer* m_printerRetry = nullptr;
    QTimer* m_retentionSweep = nullptr;

    // The cutter has reported idle and taken nothing since; its last state, for the status.
    bool m_cutterIdle = false;
    AbstractCutter::Readiness m_cutterReadiness = AbstractCutter::Readiness::Away;
    QString m_cutterState;

    VelaSheetLedger* m_ledger = nullptr;
    // The sticker jobs of the orders begun, and whether the queue directory may hold one not
    // begun (an order arrived, or the last look found one).
    QHash<QString, QList<StickerJob>> m_jobs;
    bool m_ordersMayWait = true;
    // Finished orders whose folder could be neither renamed nor removed: never taken up again.
    QStringList m_stuckOrders;
    // The prepared sheet of one sticker, kept while its copies wait for the machine or are
    // printed again.
    VelaPreparedSheet m_prepared;

    VelaQueueStatus m_status;
    VelaQueueMetrics m_metrics;
};
