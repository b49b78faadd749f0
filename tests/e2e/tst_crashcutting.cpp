// The crash table, second half: kill -9 of the service while a sheet prints, during its hand-over
// to the cutter, while it is cut, between sheets and while the last one is ejected; then a
// restart. Every accepted order ends with each copy cut exactly once, at most one sheet wasted
// per crash.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Crash)

class TestCrashCutting : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void everyAcceptedOrderEndsCutOnce_data();
    void everyAcceptedOrderEndsCutOnce();

private:
    VelaFaultRoad m_road;
};

void TestCrashCutting::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestCrashCutting::cleanup()
{
    m_road.stop();
}

void TestCrashCutting::cleanupTestCase()
{
    const VelaFaultRoad::Totals& totals = m_road.totals();
    qInfo("crash rows run: %d orders accepted, %d completed, %d copies cut twice, %d copies lost, "
          "%d sheets wasted",
          totals.accepted, totals.completed, totals.cutTwice, totals.lost, totals.wasted);
}

void TestCrashCutting::everyAcceptedOrderEndsCutOnce_data()
{
    using Crash = VelaFaultRoad::Crash;
    using Kill = VelaFaultRoad::Kill;
    QTest::addColumn<Crash>("crash");
    // Sheets that take a while to print, so that the crash comes while one does.
    QTest::newRow("while sheet 2 prints")
        << Crash{{"--print-time", "20000"}, {"printer at printing:2 mark"}, "printer", Kill::AtMark};
    // The unit does not answer while the sheet is handed over, cut or ejected: the service waits
    // for it when it goes down.
    QTest::newRow("during the hand-over of sheet 2")
        << Crash{{}, {"cutter at hold:2 withhold on", "cutter at hold:2 mark"}, "cutter", Kill::AtMark};
    QTest::newRow("while sheet 2 is cut")
        << Crash{{}, {"cutter at cutting:2 withhold on", "cutter at cutting:2 mark"}, "cutter", Kill::AtMark};
    QTest::newRow("between sheets 1 and 2") << Crash{{}, {"cutter at ejected:1 mark"}, "cutter", Kill::AtMark};
    QTest::newRow("while the last sheet is ejected")
        << Crash{{}, {"cutter at eject:3 withhold on", "cutter at eject:3 mark"}, "cutter", Kill::AtMark};
}

void TestCrashCutting::everyAcceptedOrderEndsCutOnce()
{
    QFETCH(VelaFaultRoad::Crash, crash);
    VELA_STEP(m_road.runCrash(crash));
}

VELA_TEST_MAIN_SCALED(TestCrashCutting)
#include "tst_crashcutting.moc"
