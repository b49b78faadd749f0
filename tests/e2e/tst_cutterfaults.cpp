// The fault table, cutter side: lid, power, an unplugged and a silent cutter, each at a moment of
// a 3-sheet order, cleared a moment later. Every copy is cut once, the next order runs.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Fault)

class TestCutterFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderSurvivesTheCutterFault_data();
    void orderSurvivesTheCutterFault();

private:
    VelaFaultRoad m_road;
};

void TestCutterFaults::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestCutterFaults::cleanup()
{
    m_road.stop();
}

void TestCutterFaults::orderSurvivesTheCutterFault_data()
{
    QTest::addColumn<VelaFaultRoad::Fault>("fault");
    QTest::newRow("lid open while sheet 2 is cut")
        << VelaFaultRoad::Fault{{"cutter at cutting:2 fault lid-open"}, "queueState",
                                "waiting for cutter: ServiceMode", {"cutter clear"}, {}};
    QTest::newRow("power failure as sheet 3 is fed")
        << VelaFaultRoad::Fault{{"cutter at feed:3 fault power-fail"}, "queueState",
                                "waiting for cutter: ServiceMode", {"cutter clear"}, {}};
    // Nothing is printed for an order that comes while the cutter is away.
    QTest::newRow("cutter unplugged while idle")
        << VelaFaultRoad::Fault{{"cutter unplug"}, "cutterStatus", "WaitForConnection", {"cutter plug"},
                                "waiting for cutter: WaitForConnection"};
    QTest::newRow("cutter unplugged while sheet 2 is cut")
        << VelaFaultRoad::Fault{{"cutter at cutting:2 unplug"}, "cutterStatus", "WaitForConnection",
                                {"cutter plug"}, {}};
    // The answer to the edge search of sheet 2 never comes: the link counts as lost at the reply's
    // time-out, and the unit does not answer the greeting either until it speaks again.
    QTest::newRow("cutter silent from the edges of sheet 2")
        << VelaFaultRoad::Fault{{"cutter at edges:2 withhold on"}, "cutterStatus", "InitCutter",
                                {"cutter withhold off"}, {}};
}

void TestCutterFaults::orderSurvivesTheCutterFault()
{
    QFETCH(VelaFaultRoad::Fault, fault);
    VELA_STEP(m_road.runFault(fault));
}

VELA_TEST_MAIN_SCALED(TestCutterFaults)
#include "tst_cutterfaults.moc"
