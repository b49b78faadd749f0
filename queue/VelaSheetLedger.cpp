/*
 * Tracks the orders being worked and the sheets in the machine, and turns reports about a sheet
 * into the state of the copy it carries. A sheet is announced, printed, taken over and handed
 * over, then leaves the list as cut, lost, rejected or withdrawn; its copy becomes cut, goes back
 * to pending or fails. Changes to a copy after its order has begun are saved to the order's
 * progress file. Public methods take m_lock, work through private helpers that expect it to be
 * held, and emit their signals after releasing it.
 */
#include "VelaSheetLedger.h"

#include "VelaQueueLog.h"

#include <QMutexLocker>

#include <algorithm>

namespace {
const QString noSticker = QStringLiteral("the order names no sticker to print");
// Starts with "cutter" and mentions neither marks nor edges, so VelaQueueMetrics::wasteReason()
// puts it under "cutter".
const QString leftUncut = QStringLiteral("cutter: not cut through while the service was away");
}

VelaSheetLedger::VelaSheetLedger(QObject* parent)
    : QObject(parent)
{
    // Registered so that signals carrying these types can be queued to a receiver in another
    // thread.
    qRegisterMetaType<VelaSheetLedger::Sheet>();
    qRegisterMetaType<VelaSheetLedger::Copy>();
}

VelaSheetLedger::Order VelaSheetLedger::beginOrder(const QString& id, const QString& folder,
                                                   const QList<StickerJob>& jobs)
{
    // The file is read before the lock is taken: the entry is not in m_orders yet, so no other
    // thread can reach it.
    Entry begun{id, folder, VelaOrderProgress::load(folder, id, jobs)};
    VelaOrderProgress& progress = begun.progress;
    for (int i = 0; i < progress.count(); ++i) {
        VelaOrderProgress::Copy& copy = progress.at(i);
        if (copy.state != CopyState::Printed)
            continue;
        // A copy still Printed belongs to an earlier run. With no knife commands noted, its cut
        // had not begun, so it is printed again. Otherwise it stays Printed until the cutter's
        // account settles it. The reset is not saved here, as another start would derive it again
        // from the same file.
        if (copy.knifeCommands == 0)
            copy.state = CopyState::Pending;
        else
            qCDebug(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d was being cut: the cutter tells",
                    qUtf8Printable(id), i + 1, progress.count());
    }
    // An order without copies is still added below, where finishedOrders() finds it, with the
    // reason kept as its failure.
    const bool failed = progress.count() == 0;
    if (failed) {
        qCWarning(velaQueue, "CutterQueue::executeSession('%s') %s", qUtf8Printable(id), qUtf8Printable(noSticker));
        progress.setFailure(noSticker);
        progress.save();
    } else if (progress.nextCopy() != 0) {
        qCDebug(velaQueue, "CutterQueue::executeSession('%s') resumes at copy %d of %d", qUtf8Printable(id),
                progress.nextCopy() + 1, progress.count());
    }
    Order order;
    QList<Sheet> ended;
    QList<Copy> changed;
    {
        QMutexLocker locker(&m_lock);
        m_orders.append(begun);
        // If the cutter has given its account already, the left copies are settled against the
        // cuts not matched so far. Otherwise they wait for settleLeftSheets(), which goes through
        // the orders present by then.
        if (m_cutterHeard)
            settleLeftCopies(m_orders.last(), ended, changed);
        order = orderOf(m_orders.constLast());
    }
    // Emitted without the lock, since a directly connected slot may call the ledger, whose public
    // methods lock it again. The order is made known before the changes to its copies.
    emit orderBegun(id);
    if (failed)
        emit orderFailed(id, noSticker);
    for (int i = 0; i < ended.size(); ++i)
        emitChanges(ended.at(i), changed.at(i));
    return order;
}

void VelaSheetLedger::removeOrder(const QString& id)
{
    {
        QMutexLocker locker(&m_lock);
        const int index = orderIndex(id);
        if (index < 0)
            return;
        m_orders.removeAt(index);
    }
    emit orderRemoved(id);
}

QStringList VelaSheetLedger::orders() const
{
    QMutexLocker locker(&m_lock);
    QStringList ids;
    for (const Entry& order : m_orders)
        ids << order.id;
    return ids;
}

VelaSheetLedger::Order VelaSheetLedger::order(const QString& id) const
{
    QMutexLocker locker(&m_lock);
    const int index = orderIndex(id);
    // The caller gets a snapshot, which later changes in the ledger do not reach; an unknown id
    // gives a default Order.
    return index < 0 ? Order() : orderOf(m_orders.at(index));
}

VelaSheetLedger::Copy VelaSheetLedger::copy(const QString& order, int index) const
{
    QMutexLocker locker(&m_lock);
    const int found = orderIndex(order);
    if (found < 0 || index < 0 || index >= m_orders.at(found).progress.count())
        return Copy();
    return copyOf(m_orders.at(found), index);
}

QList<VelaSheetLedger::Sheet> VelaSheetLedger::sheets() const
{
    QMutexLocker locker(&m_lock);
    return m_sheets;
}

VelaSheetLedger::Copy VelaSheetLedger::nextCopy() const
{
    QMutexLocker locker(&m_lock);
    for (const Entry& order : m_orders) {
        for (int i = 0; i < order.progress.count(); ++i) {
            // Only Pending copies are offered, those of the order begun first before the others.
            // This differs from VelaOrderProgress::nextCopy(), which also stops at a Printed copy:
            // with copies Cut, Printed, Pending this returns index 2 and the other 1.
            if (order.progress.at(i).state == CopyState::Pending)
                return copyOf(order, i);
        }
    }
    return Copy();
}

QStringList VelaSheetLedger::finishedOrders() const
{
    QMutexLocker locker(&m_lock);
    QStringList finished;
    for (const Entry& order : m_orders) {
        // Negative means that each copy is cut or failed, or that the order has none. A copy that
        // is Printed keeps its order unfinished, as its sheet may still be lost.
        if (order.progress.nextCopy() < 0)
            finished << order.id;
    }
    return finished;
}

bool VelaSheetLedger::printerHoldsSheet() const
{
    QMutexLocker locker(&m_lock);
    for (const Sheet& sheet : m_sheets) {
        // A sheet counts as the printer's until it is Held, so also while it is only announced or
        // being taken over. With two sheets in the machine, this and cutterHoldsSheet() can both
        // be true.
        if (sheet.state != SheetState::Held)
            return true;
    }
    return false;
}

bool VelaSheetLedger::cutterHoldsSheet() const
{
    QMutexLocker locker(&m_lock);
    for (const Sheet& sheet : m_sheets) {
        if (sheet.state == SheetState::Held)
            return true;
    }
    return false;
}

// Enters a sheet for the copy before it is printed and returns its number, 0 when the order or
// copy is unknown. The copy itself is not changed: it stays Pending, and nextCopy() can return it
// again, until the sheet counts as printed.
int VelaSheetLedger::announce(const QString& order, int copy)
{
    Sheet sheet;
    {
        QMutexLocker locker(&m_lock);
        const int found = orderIndex(order);
        if (found < 0 || copy < 0 || copy >= m_orders.at(found).progress.count())
            return 0;
        sheet = Sheet{++m_lastSheet, order, copy, SheetState::Announced, QString()};
        m_sheets.append(sheet);
    }
    emit sheetChanged(sheet);
    return sheet.number;
}

void VelaSheetLedger::withdraw(int sheet)
{
    Sheet ended;
    {
        QMutexLocker locker(&m_lock);
        const int index = sheetIndex(sheet);
        if (index < 0)
            return;
        // Unlike endSheet(), this leaves the copy and its count of sheets as they are, which suits
        // a sheet that was announced but not printed.
        ended = m_sheets.takeAt(index);
        ended.state = SheetState::Withdrawn;
    }
    emit sheetChanged(ended);
}

void VelaSheetLedger::markPrinted(int sheet)
{
    Sheet moved;
    Copy changed;
    {
        QMutexLocker locker(&m_lock);
        const int index = sheetIndex(sheet);
        // Only an announced sheet is moved, so that a print is counted once. If the cutter's
        // takeover comes first, reportedSheet() raises the copy's sheets from 0 to 1 and the sheet
        // becomes TakenOver; this later call must neither make it 2 nor set the state back to
        // Printing.
        if (index < 0 || m_sheets.at(index).state != SheetState::Announced)
            return;
        changed = notePrinted(m_sheets[index]);
        moved = m_sheets.at(index);
    }
    emitChanges(moved, changed);
}

void VelaSheetLedger::markTakenOver(int sheet)
{
    moveSheet(sheet, SheetState::TakenOver);
}

void VelaSheetLedger::markHandedOver(int sheet)
{
    moveSheet(sheet, SheetState::Held);
}

// A report of the cutter may overtake the queue's own mark of the print: the sheet counts as
// printed then.
void VelaSheetLedger::moveSheet(int sheet, SheetState state)
{
    Sheet moved;
    Copy changed;
    {
        QMutexLocker locker(&m_lock);
        // Must come before the new state is set: for a sheet still announced it notes the print
        // and sets Printing, which would overwrite the reported state. It fills changed only in
        // that case.
        const int index = reportedSheet(sheet, changed);
        if (index < 0)
            return;
        m_sheets[index].state = state;
        moved = m_sheets.at(index);
    }
    emitChanges(moved, changed);
}

void VelaSheetLedger::markCutBegun(int sheet, int knifeCommands)
{
    Copy printed;
    {
        QMutexLocker locker(&m_lock);
        const int index = reportedSheet(sheet, printed);
        if (index < 0)
            return;
        const Sheet& cut = m_sheets.at(index);
        VelaOrderProgress& progress = entry(cut.order)->progress;
        // Saved while the cut is under way, so that after a restart beginOrder() keeps the copy as
        // Printed and settleLeftCopies() can compare this number with what the cutter carried out.
        // A 0 here would read as a cut not begun.
        progress.at(cut.copy).knifeCommands = knifeCommands;
        progress.save();
    }
    // The sheet's own state has not moved, so an empty Sheet is passed and at most the copy's
    // change is announced.
    emitChanges(Sheet(), printed);
}

void VelaSheetLedger::markCut(int sheet)
{
    endSheet(sheet, SheetState::Cut, QString());
}

void VelaSheetLedger::markLost(int sheet, const QString& reason)
{
    endSheet(sheet, SheetState::Lost, reason);
}

void VelaSheetLedger::markRejected(int sheet, const QString& reason)
{
    endSheet(sheet, SheetState::Rejected, reason);
}

void VelaSheetLedger::markFailed(const QString& order, int copy, const QString& reason)
{
    Copy changed;
    {
        QMutexLocker locker(&m_lock);
        const int found = orderIndex(order);
        if (found < 0 || copy < 0 || copy >= m_orders.at(found).progress.count())
            return;
        // Fails the copy without a sheet being involved; sheets of the copy that are in the
        // machine stay on the list.
        changed = failCopy(m_orders[found], copy, reason);
    }
    emitChanges(Sheet(), changed);
}

void VelaSheetLedger::settleLeftSheets(const QList<int>& unitCuts)
{
    QList<Sheet> ended;
    QList<Copy> changed;
    {
        QMutexLocker locker(&m_lock);
        // Only the first account counts, as it tells of sheets left by an earlier run. Its cuts
        // are kept in m_leftCuts, so that orders begun later can still be matched by beginOrder().
        if (m_cutterHeard)
            return;
        m_cutterHeard = true;
        m_leftCuts = unitCuts;
        for (Entry& order : m_orders)
            settleLeftCopies(order, ended, changed);
    }
    // Both lists were filled in step, so the same index gives a sheet and the copy it carried.
    for (int i = 0; i < ended.size(); ++i)
        emitChanges(ended.at(i), changed.at(i));
}

// A copy printed by an earlier run whose sheet the cutter had begun to cut is cut when the unit
// carried out at least the commands that cut it out; a cut is matched once.
void VelaSheetLedger::settleLeftCopies(Entry& order, QList<Sheet>& ended, QList<Copy>& changed)
{
    for (int i = 0; i < order.progress.count(); ++i) {
        const VelaOrderProgress::Copy& copy = order.progress.at(i);
        if (copy.state != CopyState::Printed || copy.knifeCommands == 0)
            continue;
        const int needed = copy.knifeCommands;
        // The first cut that is long enough is taken, not the closest. With cuts of 80 and 120
        // commands and copies needing 100 and 90, the first copy passes over 80 and takes 120; the
        // second finds only 80, which is less than 90, and counts as lost.
        const auto match = std::find_if(m_leftCuts.begin(), m_leftCuts.end(),
                                        [needed](int carriedOut) { return carriedOut >= needed; });
        // Sheets of an earlier run are not in m_sheets. This one gets a fresh number and never
        // enters the list; it exists so that listeners hear how it ended.
        Sheet sheet{++m_lastSheet, order.id, i, SheetState::Cut, QString()};
        if (match != m_leftCuts.end()) {
            // Removed so that one cut cannot vouch for two copies.
            m_leftCuts.erase(match);
            qCWarning(velaQueue,
                      "CutterQueue::executeSession('%s') copy %d of %d: its sheet was cut out while the service "
                      "was away",
                      qUtf8Printable(order.id), i + 1, order.progress.count());
            changed << cutCopy(order, i);
        } else {
            sheet.state = SheetState::Lost;
            sheet.reason = leftUncut;
            changed << uncutCopy(order, i, SheetState::Lost, leftUncut);
        }
        ended << sheet;
    }
}

void VelaSheetLedger::endSheet(int sheet, SheetState state, const QString& reason)
{
    Sheet ended;
    Copy changed;
    {
        QMutexLocker locker(&m_lock);
        Copy printed;
        // A sheet that ends while still announced is first noted as printed, so it is counted in
        // the copy's sheets, even when it is lost. The interim copy in printed is dropped: the
        // result below already includes that count.
        const int index = reportedSheet(sheet, printed);
        if (index < 0)
            return;
        ended = m_sheets.takeAt(index);
        ended.state = state;
        ended.reason = reason;
        Entry& order = *entry(ended.order);
        // Cut finishes the copy; Lost and Rejected go to uncutCopy(), which needs the state to
        // tell them apart.
        changed = state == SheetState::Cut ? cutCopy(order, ended.copy) : uncutCopy(order, ended.copy, state, reason);
    }
    emitChanges(ended, changed);
}

// Finishes the copy for good. Its reason is left alone, so a copy cut at the second attempt still
// tells what happened to the first sheet.
VelaSheetLedger::Copy VelaSheetLedger::cutCopy(Entry& order, int index)
{
    order.progress.at(index).state = CopyState::Cut;
    order.progress.at(index).knifeCommands = 0;
    order.progress.save();
    return copyOf(order, index);
}

// The sheet will not be cut: its copy is printed again when the machine is ready, unless the
// cutter could not work it too often.
VelaSheetLedger::Copy VelaSheetLedger::uncutCopy(Entry& order, int index, SheetState state, const QString& reason)
{
    VelaOrderProgress::Copy& copy = order.progress.at(index);
    if (state == SheetState::Rejected) {
        // Only rejections count towards the limit; lost sheets are printed again however many
        // there are. If the limit were 3, the first two rejections would return the copy to
        // Pending and the third would fail it. The count is kept in the progress, and failCopy()
        // does the saving in that case.
        if (++copy.rejected >= maxRejectedSheets)
            return failCopy(order, index,
                            QStringLiteral("%1 sheets could not be cut: %2").arg(copy.rejected).arg(reason));
        qCWarning(velaQueue,
                  "CutterQueue::executeSession('%s') copy %d of %d: its sheet could not be cut (%s) and is "
                  "printed again",
                  qUtf8Printable(order.id), index + 1, order.progress.count(), qUtf8Printable(reason));
    } else {
        qCWarning(velaQueue,
                  "CutterQueue::executeSession('%s') copy %d of %d: its sheet is lost (%s) and printed again",
                  qUtf8Printable(order.id), index + 1, order.progress.count(), qUtf8Printable(reason));
    }
    copy.state = CopyState::Pending;
    copy.reason = reason;
    // Cleared because the number belonged to the sheet that is gone; the next sheet gets its own
    // when its cut begins.
    copy.knifeCommands = 0;
    order.progress.save();
    return copyOf(order, index);
}

// Failed is an end state like Cut: nextCopy() no longer offers the copy, and it does not keep its
// order from finishing. The caller holds the lock.
VelaSheetLedger::Copy VelaSheetLedger::failCopy(Entry& order, int index, const QString& reason)
{
    VelaOrderProgress::Copy& copy = order.progress.at(index);
    copy.state = CopyState::Failed;
    copy.reason = reason;
    copy.knifeCommands = 0;
    order.progress.save();
    qCWarning(velaQueue, "CutterQueue::executeSession('%s') copy %d of %d ('%s') failed: %s", qUtf8Printable(order.id),
              index + 1, order.progress.count(), qUtf8Printable(copy.file), qUtf8Printable(reason));
    return copyOf(order, index);
}

// The one place where a sheet counts as printed, reached from markPrinted() or from a cutter
// report that came first. Both callers check that the sheet is Announced, which keeps the count at
// one per sheet.
VelaSheetLedger::Copy VelaSheetLedger::notePrinted(Sheet& sheet)
{
    sheet.state = SheetState::Printing;
    Entry* order = entry(sheet.order);
    VelaOrderProgress::Copy& copy = order->progress.at(sheet.copy);
    copy.state = CopyState::Printed;
    // A new sheet starts without a cut, so a restart before markCutBegun() has the copy printed
    // again.
    copy.knifeCommands = 0;
    ++copy.sheets;
    order->progress.save();
    return copyOf(*order, sheet.copy);
}

// Either part may be empty and is then skipped, so callers can pass both without checking. The
// copy's change goes out before the sheet's. Call it without the lock.
void VelaSheetLedger::emitChanges(const Sheet& sheet, const Copy& copy)
{
    if (copy.isValid())
        emit copyChanged(copy);
    if (sheet.number != 0)
        emit sheetChanged(sheet);
}

// The caller must hold m_lock, and the index is good only until the lock is released or the list
// changes.
int VelaSheetLedger::orderIndex(const QString& id) const
{
    for (int i = 0; i < m_orders.size(); ++i) {
        if (m_orders.at(i).id == id)
            return i;
    }
    return -1;
}

VelaSheetLedger::Entry* VelaSheetLedger::entry(const QString& id)
{
    const int index = orderIndex(id);
    // Points into m_orders, so it must not be kept beyond the lock or a change to the list; null
    // for an unknown order.
    return index < 0 ? nullptr : &m_orders[index];
}

int VelaSheetLedger::sheetIndex(int sheet) const
{
    for (int i = 0; i < m_sheets.size(); ++i) {
        // 0 stands for no sheet and so never matches.
        if (sheet != 0 && m_sheets.at(i).number == sheet)
            return i;
    }
    return -1;
}

// Finds the sheet a report is about and catches up on a print not marked yet, handing the changed
// copy out through printed. Returns -1, leaving printed alone, for a sheet not on the list, for
// instance one that has ended already; callers then ignore the report.
int VelaSheetLedger::reportedSheet(int sheet, Copy& printed)
{
    const int index = sheetIndex(sheet);
    if (index < 0)
        qCDebug(velaQueue, "CutterQueue: the cutter reports sheet %d, which the machine does not hold", sheet);
    else if (m_sheets.at(index).state == SheetState::Announced)
        printed = notePrinted(m_sheets[index]);
    return index;
}

VelaSheetLedger::Copy VelaSheetLedger::copyOf(const Entry& order, int index) const
{
    // The index must be in range; callers check it or take it from a loop. The knife commands are
    // not passed on, as they serve only the settling after a restart.
    const VelaOrderProgress::Copy& stored = order.progress.at(index);
    Copy copy;
    copy.order = order.id;
    copy.index = index;
    copy.copies = order.progress.count();
    copy.sticker = stored.sticker;
    copy.file = stored.file;
    copy.state = stored.state;
    copy.sheets = stored.sheets;
    copy.rejected = stored.rejected;
    copy.reason = stored.reason;
    return copy;
}

VelaSheetLedger::Order VelaSheetLedger::orderOf(const Entry& entry) const
{
    Order order;
    order.id = entry.id;
    order.folder = entry.folder;
    order.failure = entry.progress.failure();
    // Each copy is duplicated, so the caller can read the result after the lock is released.
    for (int i = 0; i < entry.progress.count(); ++i)
        order.copies << copyOf(entry, i);
    return order;
}
