// The fault table: paper, cover, ribbon and a printer unplugged; the cutter's lid, power, an
// unplugged and a silent cutter; each at a moment of a 3-sheet order (two stickers, 2 and 1
// copies), cleared a moment later. Every copy is cut once along its line, at most the sheet in
// the machine is wasted, and the next order runs without a restart.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Fault)

class TestFaultTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderSurvivesTheFault_data();
    void orderSurvivesTheFault();

private:
    VelaFaultRoad m_road;
};

void TestFaultTable::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestFaultTable::cleanup()
{
    m_road.stop();
}

void TestFaultTable::orderSurvivesTheFault_data()
{
    QTest::addColumn<VelaFaultRoad::Fault>("fault");
    QTest::newRow("paper empty during plane 2 of sheet 2")
        << VelaFaultRoad::Fault{{"printer at plane-2:2 fault paper-empty"},
                                "queueState",
                                "waiting for printer: PaperEmpty",
                                {"printer clear"},
                                {}};
    QTest::newRow("cover open while sheet 3 prints") << VelaFaultRoad::Fault{{"printer at printing:3 fault cover-open"},
                                                                             "queueState",
                                                                             "waiting for printer: CoverOpen",
                                                                             {"printer clear"},
                                                                             {}};
    // The printed sheet waits at the printer's exit through the fault and is ejected uncut after.
    QTest::newRow("ribbon empty with sheet 1 printed")
        << VelaFaultRoad::Fault{{"printer at printed:1 fault ribbon-empty"},
                                "queueState",
                                "waiting for printer: RibbonEmpty",
                                {"printer clear"},
                                {}};
    // An order that comes while the printer has no paper waits for it, printed and cut after.
    QTest::newRow("paper empty before the order") << VelaFaultRoad::Fault{{"printer fault paper-empty"},
                                                                          "printerStatus",
                                                                          "PaperEmpty",
                                                                          {"printer clear"},
                                                                          "waiting for printer: PaperEmpty"};
    QTest::newRow("printer unplugged while sheet 2 prints") << VelaFaultRoad::Fault{
        {"printer at printing:2 unplug"}, "printerStatus", "CommunicationError", {"printer plug"}, {}};
    // Sheet 3 prints meanwhile: it waits in the printer and is cut once the lid is closed.
    QTest::newRow("lid open while sheet 2 is cut") << VelaFaultRoad::Fault{
        {"cutter at cutting:2 fault lid-open"}, "queueState", "waiting for cutter: ServiceMode", {"cutter clear"}, {}};
    QTest::newRow("power failure as sheet 3 is fed") << VelaFaultRoad::Fault{
        {"cutter at feed:3 fault power-fail"}, "queueState", "waiting for cutter: ServiceMode", {"cutter clear"}, {}};
    // Nothing is printed for an order that comes while the cutter is away.
    QTest::newRow("cutter unplugged while idle") << VelaFaultRoad::Fault{{"cutter unplug"},
                                                                         "cutterStatus",
                                                                         "WaitForConnection",
                                                                         {"cutter plug"},
                                                                         "waiting for cutter: WaitForConnection"};
    QTest::newRow("cutter unplugged while sheet 2 is cut") << VelaFaultRoad::Fault{
        {"cutter at cutting:2 unplug"}, "cutterStatus", "WaitForConnection", {"cutter plug"}, {}};
    // The answer to the edge search of sheet 2 never comes: the link counts as lost at the reply's
    // time-out, and the unit does not answer the greeting either until it speaks again.
    QTest::newRow("cutter silent from the edges of sheet 2") << VelaFaultRoad::Fault{
        {"cutter at edges:2 withhold on"}, "cutterStatus", "InitCutter", {"cutter withhold off"}, {}};
}

void TestFaultTable::orderSurvivesTheFault()
{
    QFETCH(VelaFaultRoad::Fault, fault);
    VELA_STEP(m_road.runFault(fault));
}

VELA_TEST_MAIN_SCALED(TestFaultTable)
#include "tst_faulttable.moc"
