/*
 * Checks the simulated DNP printer by talking to it through the real driver, opened up by
 * ProbedPrinter, and with raw frames sent over the driver's link. A new simulator with automatic
 * cutting and two prints is started before each test run, and a test that needs a printer creates
 * it after that. Results are read from three sides: the status codes the driver gets back, the
 * simulator's log, and the sheet files it has written. Status and paper state change while the
 * simulator works, so tests that print poll with a timeout.
 */
#include "ProbedPrinter.h"
#include "VelaHardwareDevice.h"
#include "VelaPrinter_DNP.h"

#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QtEndian>

// The simulated printer itself: what it makes of frames the real printer would reject, and the
// parts of its model the cutter drivers rely on.
namespace {
// Vendor in the upper 16 bits, product in the lower.
constexpr quint32 printerId = 0x14528b01;

// Makes a yellow plane (colour 0) from a blank canvas, valid until withField changes it; a height
// of 4 keeps it small.
QByteArray plane(int height)
{
    QImage canvas(1844, height, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    return VelaPrinter_DNP::preparePlane(canvas, 0);
}

// Overwrites four bytes, low byte first, in its own copy of the data. The offset must leave room
// for all four, as nothing checks it.
QByteArray withField(QByteArray data, int offset, quint32 value)
{
    qToLittleEndian(value, data.data() + offset);
    return data;
}
}

class TestSimDnpPrinter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsADataErrorOnce_data();
    void reportsADataErrorOnce();
    void answersUnknownQueriesEmpty();
    void countsDownThePrintsRemaining();
    void refusesUnknownControlCommands();
    void printOverAWaitingSheetIsAFault();

private:
    bool sendJobWithPlane(ProbedPrinter& printer, const QByteArray& yellow);

    // Owned by the test object and replaced for every test function and data row, so no error or
    // print count carries over.
    VelaTestSimulator* m_simulator = nullptr;
};

void TestSimDnpPrinter::init()
{
    m_simulator = new VelaTestSimulator;
    VelaTestSimulator::Options options;
    options.autoCut = true;
    options.prints = 2;
    QVERIFY(m_simulator->start(options));
}

void TestSimDnpPrinter::cleanup()
{
    delete m_simulator;
    m_simulator = nullptr;
}

// Sends only the start of a job: paper feed and the yellow plane, without the other planes or
// START. True means both were sent, not that the printer accepted them.
bool TestSimDnpPrinter::sendJobWithPlane(ProbedPrinter& printer, const QByteArray& yellow)
{
    return printer.sendPrinterCommand("CNTRL", "PAPER_FEED", 8, "1000220\r")
        && printer.sendPrinterCommand("IMAGE", "YPLANE", quint32(yellow.size()), yellow.constData());
}

void TestSimDnpPrinter::reportsADataErrorOnce_data()
{
    // Each row fills one column: bytes go to the link as they are, a yellow plane goes inside a
    // job.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("yellowPlane");

    QTest::newRow("no command header") << QByteArray("garbage") << QByteArray();
    QTest::newRow("length not decimal") << QByteArray("\x1bPSTATUS                0000001x") << QByteArray();
    QTest::newRow("unknown control") << VelaPrinter_DNP::commandFrame("CNTRL", "EJECT", 0) << QByteArray();
    // The frame itself is sound, with twelve bytes announced and twelve sent; only the final x
    // makes the value invalid.
    QTest::newRow("cut mode not digits") << VelaPrinter_DNP::commandFrame("CNTRL", "CUT_MODE", 12) + "00000000001x"
                                         << QByteArray();
    QTest::newRow("start without a job") << VelaPrinter_DNP::commandFrame("CNTRL", "START", 0) << QByteArray();
    // The offsets are those of a BMP header: file size at 2, width at 18, bits per pixel at 28,
    // palette from 54. 1844 is the canvas width, yet a plane with it is refused.
    QTest::newRow("plane with wrong width") << QByteArray() << withField(plane(4), 18, 1844);
    QTest::newRow("plane with wrong bit depth") << QByteArray() << withField(plane(4), 28, 0x18);
    // The header now claims 1088 bytes while the command announces the array's real size.
    QTest::newRow("plane size not as announced") << QByteArray() << withField(plane(4), 2, 1088);
    // Palette entries take four bytes, so this is entry 7 at offset 82. It becomes 0xff in one
    // channel and 0 in the others, which is no grey.
    QTest::newRow("plane with a colour palette") << QByteArray() << withField(plane(4), 54 + 4 * 7, 0xff);
}

void TestSimDnpPrinter::reportsADataErrorOnce()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, yellowPlane);
    ProbedPrinter printer(printerId);
    // A status of 0 beforehand ties the 1600 below to this row's input.
    QCOMPARE(printer.getPrinterStatus(), 0);
    if (!bytes.isEmpty()) {
        QVERIFY(printer.link()->sendToDevice(bytes.constData(), std::size_t(bytes.size())));
    } else {
        QVERIFY(sendJobWithPlane(printer, yellowPlane));
    }
    QCOMPARE(printer.getPrinterStatus(), 1600);
    // Reading the status clears the error, so the second query is back at 0.
    QCOMPARE(printer.getPrinterStatus(), 0);
    QVERIFY(m_simulator->log().contains("data error"));
}

void TestSimDnpPrinter::answersUnknownQueriesEmpty()
{
    ProbedPrinter printer(printerId);
    QCOMPARE(printer.queryPrinter("INFO", "SERIAL_NUMBER"), QString());
    // A known query straight after shows that the empty answer left the exchange in step.
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QStringLiteral("1.16"));
}

void TestSimDnpPrinter::countsDownThePrintsRemaining()
{
    ProbedPrinter printer(printerId);
    QImage sheet(1844, 1240, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    // Starts from the two prints set in init: the answers are MQTY00001 after the first sheet and
    // MQTY00000 after the second.
    for (int remaining : {1, 0}) {
        QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterStatus(), 0, 30000);
        QVERIFY(printer.printImage(sheet));
        QTRY_COMPARE_WITH_TIMEOUT(printer.queryPrinter("INFO", "MQTY"),
                                  QStringLiteral("MQTY%1").arg(remaining, 5, 10, QLatin1Char('0')), 30000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterState(), VelaPaperState::Idle, 30000);
    // With the roll used up the idle printer reports 1100, and printImage refuses, so the file
    // count below stays at 2.
    QCOMPARE(printer.getPrinterStatus(), 1100);
    QVERIFY(!printer.printImage(sheet));
    QCOMPARE(m_simulator->sheetFiles().size(), 2);
}

void TestSimDnpPrinter::refusesUnknownControlCommands()
{
    bool ok = true;
    // Has to come before the command. It also fails the test if no such warning is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
    m_simulator->command("printer fault lid-open", &ok);
    QVERIFY(!ok);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refused"));
    m_simulator->command("cutter unplug", &ok);
    QVERIFY(!ok);
    QVERIFY(m_simulator->command("help", &ok).join('\n').contains("printer withhold on|off"));
    QVERIFY(ok);
    QVERIFY(m_simulator->command("printer state", &ok).first().startsWith("status 0 cut-mode 0 remaining 2"));
}

// A host that prints again before the printed sheet has been cut off the roll spoils it: the
// printer reports a paper jam and prints nothing, so a test of the service sees the fault.
void TestSimDnpPrinter::printOverAWaitingSheetIsAFault()
{
    // The simulator from init cuts by itself, which would clear the sheet away. This one leaves
    // autoCut unset so the sheet stays; cleanup deletes it as usual.
    delete m_simulator;
    m_simulator = new VelaTestSimulator;
    VelaTestSimulator::Options options;
    options.prints = 2;
    QVERIFY(m_simulator->start(options));
    ProbedPrinter printer(printerId);
    QImage sheet(1844, 1240, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QVERIFY(printer.printImage(sheet));
    // The second job must not start earlier, or there would be no waiting sheet to print over.
    QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterState(), VelaPaperState::SheetWaiting, 30000);
    // The job as printImage sends it, without its look at the status first.
    QVERIFY(printer.sendPrinterCommand("CNTRL", "PAPER_FEED", 8, "1000220\r"));
    for (int colour = 0; colour < 3; ++colour) {
        const QByteArray data = VelaPrinter_DNP::preparePlane(sheet, colour);
        const char* names[] = {"YPLANE", "MPLANE", "CPLANE"};
        QVERIFY(printer.sendPrinterCommand("IMAGE", names[colour], quint32(data.size()), data.constData()));
    }
    QVERIFY(printer.sendPrinterCommand("CNTRL", "START", 0, nullptr));
    QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterStatus(), 1300, 30000);
    QVERIFY(m_simulator->log().contains("sheet overprinted"));
    QCOMPARE(m_simulator->sheetFiles().size(), 1);
}

VELA_TEST_MAIN_SCALED(TestSimDnpPrinter)
#include "tst_simdnpprinter.moc"
