/*
 * Feeds hand-made status maps to VelaFaults and checks what it derives from them: the ordered list
 * of faults, the flat keys for the gravest one and the state of the print count. No device or
 * queue is involved; a map stands for what printer, cutter and queue have reported. The
 * data-driven tests take one map per row, and the last test goes through the fault table itself to
 * check that its entries are complete and can be found by their id.
 */
#include "VelaFaults.h"
#include "VelaTestMain.h"

#include <QSet>

// Which faults a merged status shows, with their remedy, and the copy that waits for them.
class TestVelaFaults : public QObject
{
    Q_OBJECT

private slots:
    void statusShowsFaults_data();
    void statusShowsFaults();
    void gravestFaultLeadsWithTheWaitingCopy();
    void printCountState_data();
    void printCountState();
    void everyFaultHasItsWords();
};

namespace {

// The print count below which paper is reported as low; the tests here share it.
const VelaFaults::Limits limits{50};

// Reduces faults to their ids but keeps their order, so a comparison also checks which one comes
// first.
QStringList ids(const QList<VelaFaults::Fault>& faults)
{
    QStringList result;
    for (const VelaFaults::Fault& fault : faults)
        result << fault.id;
    return result;
}

} // namespace

void TestVelaFaults::statusShowsFaults_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QStringList>("faults");

    // A state without faults: both devices are idle and 300 prints are well above the limit of 50.
    // Each row built from it therefore shows the effect of its own changes alone.
    const QVariantMap ready{
        {"printerStatus", "Idle"}, {"printCountRemaining", 300}, {"cutterStatus", "Idle"}, {"cutterSensors", "OK"}};
    // Inserting a key that exists replaces its value, so a change overrides the ready state and
    // the other keys stay as they were.
    const auto with = [&ready](const QVariantMap& changes) {
        QVariantMap status = ready;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            status.insert(it.key(), it.value());
        return status;
    };
    QTest::newRow("ready") << ready << QStringList();
    // Missing keys are no fault: an unknown print count must not be taken for zero, nor a silent
    // status for an absent device.
    QTest::newRow("nothing reported yet") << QVariantMap() << QStringList();
    QTest::newRow("paper empty") << with({{"printerStatus", "PaperEmpty"}}) << QStringList{"PaperEmpty"};
    QTest::newRow("ribbon empty") << with({{"printerStatus", "RibbonEmpty"}}) << QStringList{"RibbonEmpty"};
    QTest::newRow("cover open") << with({{"printerStatus", "CoverOpen"}}) << QStringList{"CoverOpen"};
    QTest::newRow("paper jam") << with({{"printerStatus", "PaperJam"}}) << QStringList{"PaperJam"};
    QTest::newRow("printer head") << with({{"printerStatus", "HeadVoltageError"}}) << QStringList{"PrinterFailure"};
    QTest::newRow("printer silent") << with({{"printerStatus", "CommunicationError"}}) << QStringList{"PrinterAbsent"};
    // 12 is below the limit of 50, so the count alone raises the fault while the printer still
    // reports Idle.
    QTest::newRow("paper low") << with({{"printCountRemaining", 12}}) << QStringList{"PaperLow"};
    QTest::newRow("lid open") << with({{"cutterStatus", "ServiceMode"}, {"cutterSensors", "LidOpen"}})
                              << QStringList{"LidOpen"};
    // The sensors name LidOpen first, but PowerFail must lead, so the order comes from the gravity
    // of the faults and not from the report. The service mode adds no entry of its own when a
    // sensor explains it; the next row shows it alone.
    QTest::newRow("power and lid") << with({{"cutterStatus", "ServiceMode"}, {"cutterSensors", "LidOpen,PowerFail"}})
                                   << QStringList{"PowerFail", "LidOpen"};
    QTest::newRow("service mode alone") << with({{"cutterStatus", "ServiceMode"}}) << QStringList{"CutterServiceMode"};
    QTest::newRow("printer missing") << with({{"cutterSensors", "PrinterMissing"}}) << QStringList{"PrinterMissing"};
    QTest::newRow("cutter unplugged") << with({{"cutterStatus", "WaitForConnection"}}) << QStringList{"CutterAbsent"};
    // A cutter that is unplugged and one that does not answer give the same fault.
    QTest::newRow("cutter silent") << with({{"cutterStatus", "CommunicationError"}}) << QStringList{"CutterAbsent"};
    QTest::newRow("service disabled") << with({{"cutterStatus", "WaitForService"}}) << QStringList{"ServiceDisabled"};
    // Both wordings of the sheet fault, this one and the one in the next row, must lead to the
    // same id.
    QTest::newRow("no marks") << with({{"queueSheetFault", "cutter: no marks found"}}) << QStringList{"NoMarks"};
    QTest::newRow("Orla marks") << with({{"queueSheetFault", "cutter: marks not found"}}) << QStringList{"NoMarks"};
    QTest::newRow("no edges") << with({{"queueSheetFault", "cutter: no paper edges"}}) << QStringList{"NoPaperEdges"};
    // Faults of different devices are sorted into one list, in which the missing cutter comes
    // before the empty paper.
    QTest::newRow("printer and cutter, gravest first")
        << with({{"printerStatus", "PaperEmpty"}, {"cutterStatus", "WaitForConnection"}})
        << QStringList{"CutterAbsent", "PaperEmpty"};
}

void TestVelaFaults::statusShowsFaults()
{
    QFETCH(QVariantMap, status);
    QFETCH(QStringList, faults);
    QCOMPARE(ids(VelaFaults::current(status, limits)), faults);
    const QVariantMap keys = VelaFaults::statusKeys(status, limits);
    // For a status without faults, value(0) of the empty list is an empty string, so the same line
    // also checks that no fault is named.
    QCOMPARE(keys.value("fault").toString(), faults.value(0));
    QCOMPARE(keys.value("faults").toList().size(), faults.size());
}

// Takes one status through a fault and its end. While the printer is out of paper, the keys must
// carry the words of the fault and the order and copy from the queue's keys; once the status is
// good again, they must all fall back to empty or zero.
void TestVelaFaults::gravestFaultLeadsWithTheWaitingCopy()
{
    QVariantMap status{{"printerStatus", "PaperEmpty"},
                       {"printCountRemaining", 0},
                       {"cutterStatus", "Idle"},
                       {"queueState", "waiting for printer: PaperEmpty"},
                       {"queueOrder", "order-1"},
                       {"queueCopy", 2},
                       {"queueCopies", 3}};
    QVariantMap keys = VelaFaults::statusKeys(status, limits);
    QCOMPARE(keys.value("fault").toString(), QString("PaperEmpty"));
    QCOMPARE(keys.value("faultSeverity").toString(), QString("warning"));
    QCOMPARE(keys.value("faultText").toString(), QString("Printer out of paper"));
    QCOMPARE(keys.value("faultRemedy").toString(), QString("Load paper and ribbon, then close the cover"));
    QCOMPARE(keys.value("faultOrder").toString(), QString("order-1"));
    QCOMPARE(keys.value("faultCopy").toInt(), 2);
    QCOMPARE(keys.value("faultCopies").toInt(), 3);
    // The list entry and the flat keys describe the same fault, so their remedies have to agree.
    const QVariantMap first = keys.value("faults").toList().value(0).toMap();
    QCOMPARE(first.value("device").toString(), QString("printer"));
    QCOMPARE(first.value("remedy"), keys.value("faultRemedy"));

    // The paper is back: nothing is wrong and no copy waits for anything.
    status.insert("printerStatus", "Printing");
    status.insert("printCountRemaining", 399);
    // The order and copy keys are still in the status here. The fault keys must drop them all the
    // same, because nothing is waiting any more.
    status.insert("queueState", "printing");
    keys = VelaFaults::statusKeys(status, limits);
    QCOMPARE(keys.value("fault").toString(), QString());
    QCOMPARE(keys.value("faultRemedy").toString(), QString());
    QCOMPARE(keys.value("faultOrder").toString(), QString());
    QCOMPARE(keys.value("faultCopy").toInt(), 0);
    QCOMPARE(keys.value("faults").toList().size(), 0);
}

void TestVelaFaults::printCountState_data()
{
    QTest::addColumn<QVariantMap>("status");
    QTest::addColumn<QString>("state");

    // The limit itself still counts as enough: 50 is ok, 49 is low and 0 is out.
    QTest::newRow("plenty") << QVariantMap{{"printCountRemaining", 50}} << "ok";
    QTest::newRow("below the threshold") << QVariantMap{{"printCountRemaining", 49}} << "low";
    QTest::newRow("none left") << QVariantMap{{"printCountRemaining", 0}} << "out";
    // The printer's own report outweighs the count: 392 prints would be plenty, but with the paper
    // empty the state is out.
    QTest::newRow("paper out, count stale")
        << QVariantMap{{"printCountRemaining", 392}, {"printerStatus", "PaperEmpty"}} << "out";
    QTest::newRow("ribbon out") << QVariantMap{{"printCountRemaining", 10}, {"printerStatus", "RibbonEmpty"}} << "out";
    // Without a count there is nothing to warn about, so the state is ok and not out.
    QTest::newRow("count unknown") << QVariantMap() << "ok";
}

void TestVelaFaults::printCountState()
{
    QFETCH(QVariantMap, status);
    QFETCH(QString, state);
    QCOMPARE(VelaFaults::statusKeys(status, limits).value("printCountState").toString(), state);
}

void TestVelaFaults::everyFaultHasItsWords()
{
    QSet<QString> seen;
    for (const VelaFaults::Fault& fault : VelaFaults::table()) {
        // Ids must be unique, because find() looks an entry up by its id and a second entry with
        // the same one could not be told apart.
        QVERIFY2(!seen.contains(fault.id), qPrintable(fault.id));
        seen.insert(fault.id);
        QVERIFY2(!fault.text.isEmpty() && !fault.remedy.isEmpty(), qPrintable(fault.id));
        QVERIFY(QStringList({"printer", "cutter", "queue"}).contains(fault.device));
        // Looks each entry up again by its id, which ties find() to the table it is meant to
        // search.
        QCOMPARE(VelaFaults::find(fault.id).remedy, fault.remedy);
    }
    // An unknown id gives a fault with an empty id, which is how a caller can tell that nothing
    // was found.
    QVERIFY(VelaFaults::find("NoSuchFault").id.isEmpty());
}

VELA_TEST_MAIN(TestVelaFaults)
#include "tst_velafaults.moc"
