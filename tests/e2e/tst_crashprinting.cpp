// The crash table, first half: kill -9 of the service during an upload, right after an order is
// accepted, and during each colour plane of a sheet; then a restart. Every accepted order ends
// with each copy cut exactly once, at most one sheet wasted per crash.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Crash)

class TestCrashPrinting : public QObject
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

void TestCrashPrinting::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestCrashPrinting::cleanup()
{
    m_road.stop();
}

void TestCrashPrinting::cleanupTestCase()
{
    const VelaFaultRoad::Totals& totals = m_road.totals();
    qInfo("crash rows run: %d orders accepted, %d completed, %d copies cut twice, %d copies lost, "
          "%d sheets wasted",
          totals.accepted, totals.completed, totals.cutTwice, totals.lost, totals.wasted);
}

void TestCrashPrinting::everyAcceptedOrderEndsCutOnce_data()
{
    using Crash = VelaFaultRoad::Crash;
    using Kill = VelaFaultRoad::Kill;
    // The printer stops taking data once the plane's header has come: the service is caught in
    // the middle of sending it, and the frame cut off is dropped by the printer.
    const QStringList frameTimeout{"--frame-timeout", "200"};
    QTest::addColumn<Crash>("crash");
    QTest::newRow("during an upload") << Crash{{}, {}, QString(), Kill::DuringUpload};
    QTest::newRow("after the order is accepted") << Crash{{}, {}, QString(), Kill::AfterAccepted};
    for (int plane = 1; plane <= 3; ++plane) {
        const QString moment = QString("plane-%1:2").arg(plane);
        QTest::newRow(qPrintable(QString("during plane %1 of sheet 2").arg(plane)))
            << Crash{frameTimeout, {"printer at " + moment + " stall on", "printer at " + moment + " mark"}, "printer",
                     Kill::AtMark};
    }
}

void TestCrashPrinting::everyAcceptedOrderEndsCutOnce()
{
    QFETCH(VelaFaultRoad::Crash, crash);
    VELA_STEP(m_road.runCrash(crash));
}

VELA_TEST_MAIN_SCALED(TestCrashPrinting)
#include "tst_crashprinting.moc"
