// The crash table: kill -9 of the service at thirteen moments of a 3-sheet order (during an upload,
// right after the order is accepted, during each colour plane, while a sheet prints, while one is
// cut and the next prints, right after a cut while the next sheet is sent, during a hand-over to
// the cutter, once a sheet is cut out but before the service has read so, while a sheet is cut,
// between sheets, while the last one is ejected), then
// a restart. Every accepted order ends with each copy cut exactly once, at most the sheets in the
// machine wasted per crash (two while one is cut and the next prints). The test's last line adds up what the rows it
// ran found.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Crash)

class TestCrashTable : public QObject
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

void TestCrashTable::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestCrashTable::cleanup()
{
    m_road.stop();
}

void TestCrashTable::cleanupTestCase()
{
    const VelaFaultRoad::Totals& totals = m_road.totals();
    qInfo("crash table: %d orders accepted, %d completed, %d copies cut twice, %d copies lost, %d sheets wasted",
          totals.accepted, totals.completed, totals.cutTwice, totals.lost, totals.wasted);
}

void TestCrashTable::everyAcceptedOrderEndsCutOnce_data()
{
    using Crash = VelaFaultRoad::Crash;
    using Kill = VelaFaultRoad::Kill;
    QTest::addColumn<Crash>("crash");
    QTest::newRow("during an upload") << Crash{{}, {}, {}, Kill::DuringUpload};
    QTest::newRow("after the order is accepted") << Crash{{}, {}, {}, Kill::AfterAccepted};
    // The printer stops taking data once the plane's header has come: the service is caught in
    // the middle of sending it, and the frame cut off is dropped by the printer.
    const QStringList frameTimeout{"--frame-timeout", "200"};
    for (int plane = 1; plane <= 3; ++plane) {
        const QString moment = QString("plane-%1:2").arg(plane);
        QTest::newRow(qPrintable(QString("during plane %1 of sheet 2").arg(plane)))
            << Crash{frameTimeout,
                     {"printer at " + moment + " stall on", "printer at " + moment + " mark"},
                     {"printer"},
                     Kill::AtMark};
    }
    // Sheets that take a while to print, so that the crash comes while one does, with the sheet
    // before it perhaps still in the cutter.
    const int slowPrintMs = 4000;
    QTest::newRow("while sheet 2 prints")
        << Crash{{}, {"printer at printing:2 mark"}, {"printer"}, Kill::AtMark, 2, slowPrintMs};
    // The cutter holds sheet 2 while sheet 3 prints: both are in the machine when it goes down.
    // Sheet 3 may start to print before the knife first goes down on sheet 2: the kill waits for
    // both moments.
    QTest::newRow("while sheet 2 is cut and sheet 3 prints")
        << Crash{{},
                 {"cutter at cutting:2 withhold on", "cutter at cutting:2 mark", "printer at printing:3 mark"},
                 {"cutter", "printer"},
                 Kill::AtMark,
                 2,
                 slowPrintMs};
    // The queue is held up sending sheet 3 to a printer that takes no data while sheet 2 is cut:
    // the cut is on record although the queue could not look, and the kill comes right after it.
    QTest::newRow("after sheet 2 is cut while sheet 3 is sent") << Crash{
        {}, {"printer at plane-1:3 stall on", "printer at plane-1:3 mark"}, {"printer"}, Kill::AtMark, 1, 0, 1};
    // The unit does not answer while the sheet is handed over, cut or ejected: the service waits
    // for it when it goes down.
    QTest::newRow("during the hand-over of sheet 2")
        << Crash{{}, {"cutter at hold:2 withhold on", "cutter at hold:2 mark"}, {"cutter"}, Kill::AtMark};
    // The unit has gone round sheet 1's line and its answers go unread: the service does not know
    // the sheet is cut out, the restarted one learns it from the unit's log.
    QTest::newRow("after sheet 1 is cut out with its answers unread")
        << Crash{{}, {"cutter at cut-out:1 withhold on", "cutter at cut-out:1 mark"}, {"cutter"}, Kill::AtMark, 2};
    QTest::newRow("while sheet 2 is cut")
        << Crash{{}, {"cutter at cutting:2 withhold on", "cutter at cutting:2 mark"}, {"cutter"}, Kill::AtMark, 2};
    QTest::newRow("between sheets 1 and 2") << Crash{{}, {"cutter at ejected:1 mark"}, {"cutter"}, Kill::AtMark};
    QTest::newRow("while the last sheet is ejected")
        << Crash{{}, {"cutter at eject:3 withhold on", "cutter at eject:3 mark"}, {"cutter"}, Kill::AtMark};
}

void TestCrashTable::everyAcceptedOrderEndsCutOnce()
{
    QFETCH(VelaFaultRoad::Crash, crash);
    VELA_STEP(m_road.runCrash(crash));
}

VELA_TEST_MAIN_SCALED(TestCrashTable)
#include "tst_crashtable.moc"
