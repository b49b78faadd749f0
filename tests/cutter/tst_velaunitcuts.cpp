// What the Vela unit's log says it cut while no driver followed it: a sheet is cut out with its
// last move of the knife down, whatever lifts follow; the cuts that count are the ones logged
// after the baseline, each with the knife commands of the metrics record written just before it.
#include "VelaTestMain.h"
#include "VelaUnitCuts.h"

namespace {

// Builds an event in the shape VelaReplies::event gives, with par left out when empty. The date is
// the same for all records, so order can only come from the numbers and the place in the list.
QVariantMap record(int num, int type, const QString& par = QString())
{
    QVariantMap event{{"num", num}, {"type", type}, {"date", "2026-01-01T00:00:00"}};
    if (!par.isEmpty())
        event.insert("par", par);
    return event;
}

// As the driver keeps them: newest first.
QVariantList newestFirst(const QList<QVariantMap>& oldestFirst)
{
    QVariantList events;
    for (const QVariantMap& event : oldestFirst)
        events.prepend(event);
    return events;
}

// A finished run: the metrics text 000240 is read as decimal, so its cut counts 240 commands, as
// the last test expects.
const QList<QVariantMap> earlierRun{record(1, 0x01), record(2, VelaUnitCuts::sheetMetricsEvent, "000240"),
                                    record(3, VelaUnitCuts::sheetCutEvent, "000001")};

} // namespace

class TestVelaUnitCuts : public QObject
{
    Q_OBJECT

private slots:
    void aSheetIsCutOutWithItsLastMoveDown_data();
    void aSheetIsCutOutWithItsLastMoveDown();
    void onlyCutsAfterTheBaselineCount_data();
    void onlyCutsAfterTheBaselineCount();
    void aNewConnectionForgetsTheBaseline();
};

void TestVelaUnitCuts::aSheetIsCutOutWithItsLastMoveDown_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("length");
    // The result is the 1-based place of the last move made with the knife down. MV4,4 is the
    // tenth command; MV9,9 follows a PU and doesn't count.
    QTest::newRow("lifted and parked at the end")
        << QStringList{"PU", "PWM=220;", "PU",    "MV1,1", "PD",    "MV2,2", "MV3,3",
                       "PU", "PD",       "MV4,4", "PU",    "MV9,9", "PU"}
        << 10;
    // PWM=180 between the moves doesn't lift the knife, so MV2,2 in fifth place still counts.
    QTest::newRow("down to the last command") << QStringList{"PU", "PD", "MV1,1", "PWM=180", "MV2,2"} << 5;
    // The knife goes down but is lifted before any move, so nothing was cut.
    QTest::newRow("only moves with the knife up") << QStringList{"PU", "MV1,1", "PD", "PU", "MV2,2"} << 0;
    QTest::newRow("nothing") << QStringList() << 0;
}

void TestVelaUnitCuts::aSheetIsCutOutWithItsLastMoveDown()
{
    QFETCH(QStringList, commands);
    QFETCH(int, length);
    QCOMPARE(VelaUnitCuts::cutLength(commands), length);
}

void TestVelaUnitCuts::onlyCutsAfterTheBaselineCount_data()
{
    QTest::addColumn<QList<QVariantMap>>("before");
    QTest::addColumn<QList<QVariantMap>>("added");
    QTest::addColumn<QList<int>>("cuts");
    using Events = QList<QVariantMap>;
    // Only events 4 and 5 lie past the baseline, so the 240 of the earlier run must not appear.
    QTest::newRow("the sheet left in the unit") << earlierRun
                                                << Events{record(4, VelaUnitCuts::sheetMetricsEvent, "000238"),
                                                          record(5, VelaUnitCuts::sheetCutEvent, "000002")}
                                                << QList<int>{238};
    QTest::newRow("no sheet left") << earlierRun << Events() << QList<int>();
    QTest::newRow("other events only") << earlierRun << Events{record(4, 0x41, "000000")} << QList<int>();
    // The cut is still listed, with 0 for its length; it must not borrow the 240 from event 2,
    // which belongs to the earlier cut.
    QTest::newRow("a cut without its metrics")
        << earlierRun << Events{record(4, VelaUnitCuts::sheetCutEvent, "000002")} << QList<int>{0};
    // Event numbers are 16 bits wide and go from 0xffff back to 0. The cut numbered 0 is newer
    // than the baseline 0xfffe, so a plain greater-than test would lose it.
    QTest::newRow("numbers wrapped") << Events{record(0xfffe, 0x01)}
                                     << Events{record(0xffff, VelaUnitCuts::sheetMetricsEvent, "000012"),
                                               record(0, VelaUnitCuts::sheetCutEvent, "000009")}
                                     << QList<int>{12};
}

void TestVelaUnitCuts::onlyCutsAfterTheBaselineCount()
{
    QFETCH(QList<QVariantMap>, before);
    QFETCH(QList<QVariantMap>, added);
    QFETCH(QList<int>, cuts);
    VelaUnitCuts unit;
    QVERIFY(!unit.hasBaseline());
    unit.keepBaseline(newestFirst(before));
    QVERIFY(unit.hasBaseline());
    // The whole log is handed over again, old events included; picking out the new ones is the job
    // of cutsSinceBaseline.
    QCOMPARE(unit.cutsSinceBaseline(newestFirst(before + added)), cuts);
}

void TestVelaUnitCuts::aNewConnectionForgetsTheBaseline()
{
    VelaUnitCuts unit;
    unit.keepBaseline(newestFirst(earlierRun));
    unit.markReported();
    QVERIFY(unit.isReported());
    // One reset has to clear both the baseline and the reported mark, otherwise the next
    // connection would inherit the state of the last.
    unit.reset();
    QVERIFY(!unit.hasBaseline());
    QVERIFY(!unit.isReported());
    // Without a baseline every cut in the log is new.
    QCOMPARE(unit.cutsSinceBaseline(newestFirst(earlierRun)), QList<int>{240});
}

VELA_TEST_MAIN(TestVelaUnitCuts)
#include "tst_velaunitcuts.moc"
