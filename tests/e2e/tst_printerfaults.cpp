// The fault table, printer side: paper, cover, ribbon and a printer unplugged, each at a moment
// of a 3-sheet order, cleared a moment later. Every copy is cut once, the next order runs.
#include "VelaFaultRoad.h"
#include "VelaTestMain.h"

Q_DECLARE_METATYPE(VelaFaultRoad::Fault)

class TestPrinterFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderSurvivesThePrinterFault_data();
    void orderSurvivesThePrinterFault();

private:
    VelaFaultRoad m_road;
};

void TestPrinterFaults::initTestCase()
{
    VELA_STEP(m_road.prepare());
}

void TestPrinterFaults::cleanup()
{
    m_road.stop();
}

void TestPrinterFaults::orderSurvivesThePrinterFault_data()
{
    QTest::addColumn<VelaFaultRoad::Fault>("fault");
    QTest::newRow("paper empty during plane 2 of sheet 2")
        << VelaFaultRoad::Fault{{"printer at plane-2:2 fault paper-empty"}, "queueState",
                                "waiting for printer: PaperEmpty", {"printer clear"}, {}};
    QTest::newRow("cover open while sheet 3 prints")
        << VelaFaultRoad::Fault{{"printer at printing:3 fault cover-open"}, "queueState",
                                "waiting for printer: CoverOpen", {"printer clear"}, {}};
    // The printed sheet waits at the printer's exit through the fault and is ejected uncut after.
    QTest::newRow("ribbon empty with sheet 1 printed")
        << VelaFaultRoad::Fault{{"printer at printed:1 fault ribbon-empty"}, "queueState",
                                "waiting for printer: RibbonEmpty", {"printer clear"}, {}};
    // An order that comes while the printer has no paper waits for it, printed and cut after.
    QTest::newRow("paper empty before the order")
        << VelaFaultRoad::Fault{{"printer fault paper-empty"}, "printerStatus", "PaperEmpty", {"printer clear"},
                                "waiting for printer: PaperEmpty"};
    QTest::newRow("printer unplugged while sheet 2 prints")
        << VelaFaultRoad::Fault{{"printer at printing:2 unplug"}, "printerStatus", "CommunicationError",
                                {"printer plug"}, {}};
}

void TestPrinterFaults::orderSurvivesThePrinterFault()
{
    QFETCH(VelaFaultRoad::Fault, fault);
    VELA_STEP(m_road.runFault(fault));
}

VELA_TEST_MAIN_SCALED(TestPrinterFaults)
#include "tst_printerfaults.moc"
