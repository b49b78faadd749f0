#pragma once

#include "StickerJob.h"
#include "VelaOrderProgress.h"

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// The one record of where each sheet of each copy of the begun orders is: announced to the
// cutter, printing, taken over and held by the cutter, cut, lost, rejected, or its copy failed.
// It alone writes the orders' progress files: every mark that changes a copy saves the file
// before it returns. The cutter's reports are marked from the thread that receives them, so a
// cut is on disk when it is reported, whatever the queue's thread is waiting for; every member
// is safe from any thread. Signals are emitted from the thread of the mark, after the record
// has changed; a receiver in another thread gets them queued.
class VelaSheetLedger : public QObject
{
    Q_OBJECT

public:
    // Where a sheet is. Announced: the cutter knows it comes, the printer has not taken it yet.
    // Printing: in the printer. TakenOver: leaving the printer for the cutter. Held: cut free of
    // the printer's roll, the cutter's alone (the printer may print the next). The rest are ends:
    // the sheet leaves the record with them.
    enum class SheetState { Announced, Printing, TakenOver, Held, Cut, Lost, Rejected, Withdrawn };
    Q_ENUM(SheetState)
    using CopyState = VelaOrderProgress::State;

    struct Sheet
    {
        int number = 0;
        QString order;
        int copy = -1; // index of the copy in its order's printing order
        SheetState state = SheetState::Announced;
        QString reason; // why it was lost or rejected
    };

    struct Copy
    {
        QString order;
        int index = -1; // -1: no copy
        int copies = 0; // copies of its order
        int sticker = 0; // the sticker's index in the order's printing order
        QString file; // the sticker's picture, as the order names it
        CopyState state = CopyState::Pending;
        int sheets = 0; // sheets printed for it
        int rejected = 0; // of those, the sheets the cutter could not work
        QString reason;
        bool isValid() const { return index >= 0; }
    };

    struct Order
    {
        QString id;
        QString folder;
        QList<Copy> copies;
        QString failure; // why the order as a whole cannot be executed
    };

    // A copy whose sheets the cutter could not work this often has failed.
    static constexpr int maxRejectedSheets = 3;

    explicit VelaSheetLedger(QObject* parent = nullptr);

    // Takes an order up with what its progress file says of it; a sheet printed by an earlier run
    // and not cut is gone, so its copy waits to be printed again, unless the cutter had begun to
    // cut it: that copy waits for the cutter's word (settleLeftSheets). An order without copies
    // has failed as a whole (saved). The order as recorded.
    Order beginOrder(const QString& id, const QString& folder, const QList<StickerJob>& jobs);
    // The order leaves the record (its folder is retired); its sheets must have ended.
    void removeOrder(const QString& id);

    // Queries: the orders begun, oldest first, one order, one copy, the sheets in the machine,
    // oldest first.
    QStringList orders() const;
    Order order(const QString& id) const;
    Copy copy(const QString& order, int index) const;
    QList<Sheet> sheets() const;
    // The first copy of the begun orders that waits to be printed; invalid when none does.
    Copy nextCopy() const;
    // The orders whose every copy is cut or has failed.
    QStringList finishedOrders() const;
    // Whether a sheet is in the printer's paper path (not yet held free by the cutter), and
    // whether the cutter holds one.
    bool printerHoldsSheet() const;
    bool cutterHoldsSheet() const;

    // A new sheet for the copy, announced; its number (never 0), 0 for a copy not recorded.
    int announce(const QString& order, int copy);
    // The printer refused the announced sheet: it leaves the record, its copy waits still.
    void withdraw(int sheet);
    // The printer has taken the sheet: its copy is printed (saved).
    void markPrinted(int sheet);
    void markTakenOver(int sheet);
    void markHandedOver(int sheet);
    // The cutter begins to cut the sheet: after knifeCommands of its commands the sheet is cut
    // out (saved with its copy, for a service started again).
    void markCutBegun(int sheet, int knifeCommands);
    // The sheet is cut along its whole path: its copy is done (saved).
    void markCut(int sheet);
    // The sheet will not be cut: its copy waits to be printed again (saved).
    void markLost(int sheet, const QString& reason);
    // The cutter could not work the sheet: printed again, or its copy failed after
    // maxRejectedSheets (saved).
    void markRejected(int sheet, const QString& reason);
    // The copy cannot be made (saved).
    void markFailed(const QString& order, int copy, const QString& reason);
    // The cutter's word, once connected, on the sheets an earlier run left in it while they were
    // cut: the knife commands it carried out on each sheet it finished meanwhile. Each such sheet
    // ends cut when the unit got through its cut, lost otherwise (saved). The first word counts,
    // also for the orders begun after it; an empty one says the cutter finished none.
    void settleLeftSheets(const QList<int>& unitCuts);

signals:
    void orderBegun(const QString& order);
    void orderRemoved(const QString& order);
    // A sheet moved; with an end state it has left the record.
    void sheetChanged(const VelaSheetLedger::Sheet& sheet);
    // A copy's state, sheets or reason changed, after the progress file was saved.
    void copyChanged(const VelaSheetLedger::Copy& copy);
    // The order as a whole cannot be executed.
    void orderFailed(const QString& order, const QString& reason);

private:
    struct Entry
    {
        QString id;
        QString folder;
        VelaOrderProgress progress;
    };

    // Under the lock.
    int orderIndex(const QString& id) const;
    Entry* entry(const QString& id);
    int sheetIndex(int sheet) const;
    // The sheet the cutter reports, counted as printed (its copy in printed) where its print was
    // not marked yet; -1, with a debug line, when the machine holds no such sheet.
    int reportedSheet(int sheet, Copy& printed);
    Copy copyOf(const Entry& order, int index) const;
    Order orderOf(const Entry& entry) const;
    void moveSheet(int sheet, SheetState state);
    void endSheet(int sheet, SheetState state, const QString& reason);
    // Under the lock, each saving the progress file: the copy of a sheet the printer took, of
    // one cut, of one that will not be cut, of one that cannot be made.
    Copy notePrinted(Sheet& sheet);
    Copy cutCopy(Entry& order, int index);
    Copy uncutCopy(Entry& order, int index, SheetState state, const QString& reason);
    Copy failCopy(Entry& order, int index, const QString& reason);
    // Under the lock: ends the sheets left in the cutter by an earlier run with the cutter's word.
    void settleLeftCopies(Entry& order, QList<Sheet>& ended, QList<Copy>& changed);
    void emitChanges(const Sheet& sheet, const Copy& copy);

    mutable QMutex m_lock;
    QList<Entry> m_orders;
    QList<Sheet> m_sheets;
    int m_lastSheet = 0;
    // The cutter's word on the sheets left in it, once it has come: the cuts not yet matched.
    bool m_cutterHeard = false;
    QList<int> m_leftCuts;
};

Q_DECLARE_METATYPE(VelaSheetLedger::Sheet)
Q_DECLARE_METATYPE(VelaSheetLedger::Copy)
