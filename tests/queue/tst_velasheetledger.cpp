// The ledger of sheets without devices: each mark that changes a copy is on disk when it returns,
// whichever thread marks; a cutter report that overtakes the queue's own mark of the print counts
// the sheet once; sheets not cut send their copy back, rejected ones fail it at the bound; what the
// ledger answers of the machine follows each sheet; an order taken up again forgets its printed
// sheets, except one the cutter was cutting, which waits for the cutter's word.
#include "VelaSheetLedger.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

using SheetState = VelaSheetLedger::SheetState;

// The tests that open a second ledger on the same folder must pass this id again, as the stored
// progress belongs to the order named in it.
const QString orderId = QStringLiteral("order");

// Makes one sticker per quantity, so jobs({2, 1}) is an order of three copies: indexes 0 and 1 are
// of sticker 0, index 2 is of sticker 1. The tests create no pictures under these paths.
QList<StickerJob> jobs(const QList<int>& quantities)
{
    QList<StickerJob> list;
    for (int i = 0; i < quantities.size(); ++i)
        list << StickerJob{QString("/orders/sticker%1.png").arg(i + 1), QString(), "circle.svg", 16, quantities.at(i)};
    return list;
}

// Turns a sheet into text such as "7 Held". The number is part of it because the tests build their
// expected text from what announce() returned, so two sheets in the machine cannot be mistaken for
// each other.
QStringList statesOf(const QList<VelaSheetLedger::Sheet>& sheets)
{
    QStringList states;
    for (const VelaSheetLedger::Sheet& sheet : sheets)
        states
            << QString("%1 %2").arg(sheet.number).arg(QMetaEnum::fromType<SheetState>().valueToKey(int(sheet.state)));
    return states;
}

// Runs work in a thread of its own, as the cutter's reports come, and waits for it.
void inOtherThread(const std::function<void()>& work)
{
    // QThread::create leaves the thread to its caller, and destroying a running QThread aborts the
    // program, so wait() must return before the pointer goes. Waiting also keeps the locals that
    // the callers' lambdas capture by reference alive.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

} // namespace

// The tests play both the queue and the cutter: they call the marks themselves and compare
// progress.json, the ledger's answers and its signals. Marks that stand for cutter reports run
// through inOtherThread() where the thread matters.
class TestVelaSheetLedger : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void aCutIsOnDiskWhenItsMarkReturns();
    void aReportThatOvertakesThePrintCountsTheSheetOnce();
    void sheetsNotCutSendTheirCopyBack_data();
    void sheetsNotCutSendTheirCopyBack();
    void theMachineIsAnsweredSheetBySheet();
    void anOrderTakenUpAgainPrintsItsUncutCopies();
    void anOrderWithoutStickersFails();
    void aSheetLeftInTheCutterEndsAsTheCutterSays_data();
    void aSheetLeftInTheCutterEndsAsTheCutterSays();

private:
    // Stands for the order's folder and holds progress.json. It outlives the ledgers of a test, so
    // a second ledger finds what the first one stored.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestVelaSheetLedger::init()
{
    // Runs before each test and each data row. Replacing the old directory deletes it, so no
    // progress.json from an earlier row is resumed.
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestVelaSheetLedger::aCutIsOnDiskWhenItsMarkReturns()
{
    VelaSheetLedger ledger;
    ledger.beginOrder(orderId, m_folder->path(), jobs({2}));
    const int sheet = ledger.announce(orderId, 0);
    // 0 is the answer for a copy that gets no sheet, as the order without stickers shows at its
    // end.
    QVERIFY(sheet != 0);
    ledger.markPrinted(sheet);
    QCOMPARE(progressOf(m_folder->path()), QStringList({"printed 1", "pending 0"}));

    // Connected after the print is marked, so the single signal expected below is that of the cut.
    QSignalSpy copies(&ledger, &VelaSheetLedger::copyChanged);
    QStringList seen;
    inOtherThread([&] {
        ledger.markCut(sheet);
        // Read inside the worker, straight after the mark: a write put off to the ledger's own
        // thread would not have happened yet and would show here as "printed 1".
        seen = progressOf(m_folder->path());
    });
    QCOMPARE(seen, QStringList({"cut 1", "pending 0"}));
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.at(0).at(0).value<VelaSheetLedger::Copy>().state, VelaSheetLedger::CopyState::Cut);
    QCOMPARE(ledger.nextCopy().index, 1);
    QVERIFY(ledger.sheets().isEmpty());
    // Copy 1 is still pending, so one cut copy does not finish the order.
    QVERIFY(ledger.finishedOrders().isEmpty());
}

void TestVelaSheetLedger::aReportThatOvertakesThePrintCountsTheSheetOnce()
{
    VelaSheetLedger ledger;
    ledger.beginOrder(orderId, m_folder->path(), jobs({1}));
    const int sheet = ledger.announce(orderId, 0);
    // The cutter's word comes before markPrinted(). The ledger has to count the sheet as printed
    // at this point, which the next check reads from disk.
    inOtherThread([&] { ledger.markTakenOver(sheet); });
    QCOMPARE(progressOf(m_folder->path()), QStringList({"printed 1"}));
    ledger.markPrinted(sheet);
    // The late print mark must neither set the sheet back to Printing nor raise the count to 2.
    QCOMPARE(statesOf(ledger.sheets()), QStringList({QString("%1 TakenOver").arg(sheet)}));
    QCOMPARE(ledger.copy(orderId, 0).sheets, 1);
    ledger.markCut(sheet);
    QCOMPARE(ledger.finishedOrders(), QStringList({orderId}));
    // A report of a sheet that has ended changes nothing.
    ledger.markLost(sheet, "cutter: late");
    QCOMPARE(progressOf(m_folder->path()), QStringList({"cut 1"}));
}

void TestVelaSheetLedger::sheetsNotCutSendTheirCopyBack_data()
{
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("progress");
    QTest::newRow("lost, then cut") << QStringList{"lost", "cut"} << "cut 2: cutter: gone";
    QTest::newRow("rejected twice, then cut") << QStringList{"rejected", "rejected", "cut"} << "cut 3: cutter: gone";
    // Lost sheets count in the total but not towards the bound: four sheets are used, of which
    // three were rejected, hence "failed 4" beside "3 sheets".
    QTest::newRow("rejected at the bound") << QStringList{"rejected", "lost", "rejected", "rejected"}
                                           << "failed 4: 3 sheets could not be cut: cutter: gone";
}

void TestVelaSheetLedger::sheetsNotCutSendTheirCopyBack()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QString, progress);
    VelaSheetLedger ledger;
    ledger.beginOrder(orderId, m_folder->path(), jobs({1}));
    for (const QString& outcome : outcomes) {
        // Checked at the start of each round: after a lost or rejected sheet the same copy must be
        // next again, also after the second rejection, one short of the bound.
        QCOMPARE(ledger.nextCopy().index, 0);
        const int sheet = ledger.announce(orderId, 0);
        ledger.markPrinted(sheet);
        if (outcome == "cut")
            ledger.markCut(sheet);
        else if (outcome == "lost")
            ledger.markLost(sheet, "cutter: gone");
        else
            ledger.markRejected(sheet, "cutter: gone");
    }
    QCOMPARE(progressOf(m_folder->path()), QStringList{progress});
    QVERIFY(!ledger.nextCopy().isValid());
    // Holds for the failed row too: an order is finished once no copy is left to make, whether its
    // copies were cut or failed.
    QCOMPARE(ledger.finishedOrders(), QStringList({orderId}));
}

void TestVelaSheetLedger::theMachineIsAnsweredSheetBySheet()
{
    VelaSheetLedger ledger;
    ledger.beginOrder(orderId, m_folder->path(), jobs({2, 1}));
    QSignalSpy moves(&ledger, &VelaSheetLedger::sheetChanged);
    // Stands for a print that did not come about. Announcing already occupies the printer;
    // withdrawing frees it, takes the sheet off the copy's count and makes the copy next again.
    const int refused = ledger.announce(orderId, 0);
    QVERIFY(ledger.printerHoldsSheet());
    ledger.withdraw(refused);
    QVERIFY(!ledger.printerHoldsSheet());
    QCOMPARE(ledger.copy(orderId, 0).sheets, 0);
    QCOMPARE(ledger.nextCopy().index, 0);

    const int first = ledger.announce(orderId, 0);
    ledger.markPrinted(first);
    ledger.markHandedOver(first);
    // The hand-over moves the sheet from printer to cutter, which is what lets the second copy be
    // announced while the first is still being cut.
    QVERIFY(!ledger.printerHoldsSheet());
    QVERIFY(ledger.cutterHoldsSheet());
    QCOMPARE(ledger.nextCopy().index, 1);
    const int second = ledger.announce(orderId, 1);
    ledger.markPrinted(second);
    QCOMPARE(statesOf(ledger.sheets()),
             QStringList({QString("%1 Held").arg(first), QString("%1 Printing").arg(second)}));
    QVERIFY(ledger.printerHoldsSheet());
    // Copies 0 and 1 both have a sheet under way, so the next is index 2, the one copy of the
    // second sticker.
    QCOMPARE(ledger.nextCopy().sticker, 1);
    ledger.markCut(first);
    QCOMPARE(statesOf(ledger.sheets()), QStringList({QString("%1 Printing").arg(second)}));
    QVERIFY(!ledger.cutterHoldsSheet());

    QStringList seen;
    for (const QList<QVariant>& move : moves) {
        const VelaSheetLedger::Sheet sheet = move.at(0).value<VelaSheetLedger::Sheet>();
        seen << QString("%1 %2").arg(sheet.number).arg(QMetaEnum::fromType<SheetState>().valueToKey(int(sheet.state)));
    }
    QCOMPARE(seen,
             QStringList({QString("%1 Announced").arg(refused), QString("%1 Withdrawn").arg(refused),
                          QString("%1 Announced").arg(first), QString("%1 Printing").arg(first),
                          QString("%1 Held").arg(first), QString("%1 Announced").arg(second),
                          QString("%1 Printing").arg(second), QString("%1 Cut").arg(first)}));
}

void TestVelaSheetLedger::anOrderTakenUpAgainPrintsItsUncutCopies()
{
    {
        VelaSheetLedger before;
        before.beginOrder(orderId, m_folder->path(), jobs({3}));
        const int cut = before.announce(orderId, 0);
        before.markPrinted(cut);
        before.markCut(cut);
        // The ledger goes out of scope with this sheet merely printed, as when the service stops.
        // What the next ledger knows comes from progress.json alone.
        before.markPrinted(before.announce(orderId, 1));
    }
    QCOMPARE(progressOf(m_folder->path()), QStringList({"cut 1", "printed 1", "pending 0"}));
    VelaSheetLedger after;
    const VelaSheetLedger::Order order = after.beginOrder(orderId, m_folder->path(), jobs({3}));
    QCOMPARE(order.copies.size(), 3);
    QCOMPARE(order.copies.at(1).state, VelaSheetLedger::CopyState::Pending);
    // The copy is pending again but keeps its count of 1, so the sheet that replaces the forgotten
    // one will be its second.
    QCOMPARE(order.copies.at(1).sheets, 1);
    QCOMPARE(after.nextCopy().index, 1);
    QVERIFY(after.sheets().isEmpty());
    after.removeOrder(orderId);
    QVERIFY(after.orders().isEmpty());
    QVERIFY(!after.nextCopy().isValid());
}

void TestVelaSheetLedger::anOrderWithoutStickersFails()
{
    VelaSheetLedger ledger;
    QSignalSpy failed(&ledger, &VelaSheetLedger::orderFailed);
    // Must stand before beginOrder(), which logs the warning; an expected message that does not
    // arrive fails the test.
    QTest::ignoreMessage(QtWarningMsg, "CutterQueue::executeSession('order') the order names no sticker to print");
    const VelaSheetLedger::Order order = ledger.beginOrder(orderId, m_folder->path(), {});
    QCOMPARE(order.failure, QString("the order names no sticker to print"));
    QCOMPARE(failed.size(), 1);
    // Without copies there is nothing left to wait for, so the failed order is reported as
    // finished rather than staying in the ledger's way.
    QCOMPARE(ledger.finishedOrders(), QStringList({orderId}));
    const QJsonObject stored = QJsonDocument::fromJson(readTestFile(m_folder->path() + "/progress.json")).object();
    QCOMPARE(stored.value("failure").toString(), order.failure);
    QCOMPARE(ledger.announce(orderId, 0), 0);
}

void TestVelaSheetLedger::aSheetLeftInTheCutterEndsAsTheCutterSays_data()
{
    // The counts the cutter reports, set against the 40 knife commands stored when the cut began:
    // 40 and 42 reach that number and end the sheet as Cut, while 25 or no count at all ends it as
    // Lost.
    QTest::addColumn<QList<int>>("unitCuts");
    QTest::addColumn<bool>("wordFirst");
    QTest::addColumn<SheetState>("end");
    QTest::newRow("cut out") << QList<int>{40} << false << SheetState::Cut;
    QTest::newRow("cut out and the knife parked") << QList<int>{42} << false << SheetState::Cut;
    QTest::newRow("the word before the order") << QList<int>{40} << true << SheetState::Cut;
    QTest::newRow("half cut") << QList<int>{25} << false << SheetState::Lost;
    QTest::newRow("nothing cut") << QList<int>() << false << SheetState::Lost;
}

// The service went down while the cutter cut copy 1; started again, the copy is neither printed
// again nor done until the cutter has said how far it got.
void TestVelaSheetLedger::aSheetLeftInTheCutterEndsAsTheCutterSays()
{
    QFETCH(QList<int>, unitCuts);
    QFETCH(bool, wordFirst);
    QFETCH(SheetState, end);
    {
        VelaSheetLedger before;
        before.beginOrder(orderId, m_folder->path(), jobs({2}));
        const int sheet = before.announce(orderId, 0);
        before.markPrinted(sheet);
        before.markHandedOver(sheet);
        inOtherThread([&] { before.markCutBegun(sheet, 40); });
    }
    const QJsonObject stored = QJsonDocument::fromJson(readTestFile(m_folder->path() + "/progress.json")).object();
    // The count must be on disk by now, since the ledger that began the cut is gone and the next
    // one needs it to judge the cutter's word.
    QCOMPARE(stored.value("copies").toArray().at(0).toObject().value("knifeCommands").toInt(), 40);

    VelaSheetLedger after;
    // Connected before either order of events, because with wordFirst it is beginOrder() that ends
    // the sheet and sends the signal.
    QSignalSpy sheets(&after, &VelaSheetLedger::sheetChanged);
    if (wordFirst)
        after.settleLeftSheets(unitCuts);
    const VelaSheetLedger::Order order = after.beginOrder(orderId, m_folder->path(), jobs({2}));
    if (!wordFirst) {
        // Unlike a sheet that was merely printed, one whose cut had begun keeps its copy Printed.
        // The copy is passed over, so copy 1 is next and nothing is printed twice.
        QCOMPARE(order.copies.at(0).state, VelaSheetLedger::CopyState::Printed);
        QCOMPARE(after.nextCopy().index, 1);
        QVERIFY(sheets.isEmpty());
        // Expected for lost sheets alone: in the rows that end as Cut no such warning comes, and
        // waiting for it would fail them.
        if (end == SheetState::Lost)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copy 1 of 2: its sheet is lost"));
        inOtherThread([&] { after.settleLeftSheets(unitCuts); });
    }
    QCOMPARE(sheets.size(), 1);
    const VelaSheetLedger::Sheet ended = sheets.at(0).at(0).value<VelaSheetLedger::Sheet>();
    QCOMPARE(ended.state, end);
    QCOMPARE(ended.copy, 0);
    const bool cut = end == SheetState::Cut;
    QCOMPARE(
        progressOf(m_folder->path()),
        QStringList({cut ? "cut 1" : "pending 1: cutter: not cut through while the service was away", "pending 0"}));
    // A cut copy leaves index 1 as next; a lost one is pending again and comes first.
    QCOMPARE(after.nextCopy().index, cut ? 1 : 0);
    // Only the first word counts.
    after.settleLeftSheets({40});
    // In the "half cut" row a second word of 40 would otherwise turn a sheet already given up as
    // lost into a cut one.
    QCOMPARE(sheets.size(), 1);
}

// The moc include below is needed because the Q_OBJECT class is declared in a source file, not in
// a header.
VELA_TEST_MAIN(TestVelaSheetLedger)
#include "tst_velasheetledger.moc"
