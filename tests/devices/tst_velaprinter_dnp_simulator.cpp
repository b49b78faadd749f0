/*
 * Takes VelaPrinter_DNP through whole exchanges with VelaTestSimulator in the printer's place:
 * status polls, faults, print jobs and the hand-over of a sheet. init() starts a new simulator for
 * each test; the test steers it with inject() and compares the frames it received, taken with
 * takePrinterFrames(), as well as the signals and values on the printer's side. Taking the frames
 * also empties the record, so tests take them once beforehand to leave out earlier traffic. Timing
 * and log filters are shared by the whole process, which is why cleanup() puts both back.
 */
#include "ProbedPrinter.h"
#include "VelaPrinter_DNP.h"

#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QLoggingCategory>
#include <QThread>

namespace {
constexpr quint32 printerId = 0x14528b01;

// Uses the same function that the printer uses, so it cannot reveal a wrong frame layout. Some
// expected frames are therefore written out as literals.
QByteArray header(const char* commandClass, const char* name, int length)
{
    return VelaPrinter_DNP::commandFrame(QString::fromLatin1(commandClass), QString::fromLatin1(name), quint32(length));
}

// Keeps the order and leaves out the payloads, which tests compare separately where they matter.
QList<QByteArray> headers(const QList<VelaTestSimulator::Frame>& frames)
{
    QList<QByteArray> result;
    for (const VelaTestSimulator::Frame& frame : frames) {
        result << frame.header;
    }
    return result;
}

// A sheet with something in every colour and corner, so a misplaced row or plane shows.
QImage testSheet()
{
    QImage sheet(1844, 1240, QImage::Format_RGB32);
    for (int y = 0; y < sheet.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < sheet.width(); ++x) {
            // Red changes only with x, green only with y, and blue with both. The pixel at x 100,
            // y 60 gets 44, 44 and 160, so a swapped plane, a shifted column or a flipped row
            // gives other values.
            line[x] = qRgb((x * 3) % 256, (y * 5) % 256, (x + y) % 256);
        }
    }
    return sheet;
}

bool samePixels(const QImage& a, const QImage& b)
{
    // Images of different formats never compare equal, and a sheet read from a file may have
    // another format than the one sent, so both are brought to RGB32 first.
    return a.size() == b.size() && a.convertToFormat(QImage::Format_RGB32) == b.convertToFormat(QImage::Format_RGB32);
}
}

class TestVelaPrinterDnpSimulator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fillsTheStatusAtTheFirstPoll();
    void queriesOnlyTheStatusWhileNothingChanges();
    void followsAFault();
    void reportsCommunicationErrorWhenRepliesStop();
    void keepsThePaperStateThroughAFailedQuery();
    void reportsAPrinterThatIsGone();
    void keepsUnansweredFirmwareEmpty();
    void reportsCommunicationErrorForAnEmptyReply();
    void takesAFirmwareUpdateAsIdle();
    void refusesAnOversizeReply();
    void printsTheSheetAsSent();
    void refusesToPrintWhileTheCoverIsOpen();
    void refusesPremultipliedCanvases();
    void walksThePaperPathOfAHandOver();
    void runsOnItsOwnThread();

private:
    // Owned by the test object: made in init() and deleted in cleanup(), so it is valid only while
    // a test runs.
    VelaTestSimulator* m_simulator = nullptr;
    // The timing as it was before the test, for cleanup() to restore.
    VelaPrinter_DNP::Timing m_timing;
};

void TestVelaPrinterDnpSimulator::init()
{
    // timing() returns a reference to the live values. The copy has to be made here, before a test
    // writes to them.
    m_timing = VelaPrinter_DNP::timing();
    m_simulator = new VelaTestSimulator;
    QVERIFY(m_simulator->start());
}

void TestVelaPrinterDnpSimulator::cleanup()
{
    // Runs after a failed test too, so a shortened time-out or a fault left set does not reach the
    // next test.
    delete m_simulator;
    m_simulator = nullptr;
    VelaPrinter_DNP::timing() = m_timing;
    QLoggingCategory::setFilterRules(QString());
}

void TestVelaPrinterDnpSimulator::fillsTheStatusAtTheFirstPoll()
{
    ProbedPrinter printer(printerId);
    QSignalSpy changed(&printer, &VelaPrinter::statusChanged);
    printer.updateStatus();
    // One poll sends one signal that carries the whole map, not a signal for each value.
    QCOMPARE(changed.count(), 1);
    const QVariantMap status = changed.first().first().toMap();
    QCOMPARE(status.value("printerCode"), QVariant(0));
    QCOMPARE(status.value("printerStatus"), QVariant("Idle"));
    QCOMPARE(status.value("printerType"), QVariant("DNP DS620"));
    QCOMPARE(status.value("printerFirmware"), QVariant("1.16"));
    QCOMPARE(status.value("printerFirmwareTable"), QVariant("V2.03"));
    QCOMPARE(status.value("printerFirmwareCheckSum"), QVariant("0x6E21"));
    QCOMPARE(status.value("printCountRemaining"), QVariant(400));
    QCOMPARE(status.value("printerMedium"), QVariant("6x4 (PC)"));
    QCOMPARE(status.value("printerMediumCode"), QVariant("0x0121"));
    QCOMPARE(status.value("printerLifetimeCount"), QVariant(15230));
    // Fixes the number of keys, so a value added to the status has to be added here too.
    QCOMPARE(status.size(), 10);
    QCOMPARE(printer.getStatus("printerStatus"), QVariant("Idle"));
    // A key that the printer does not fill gives an invalid QVariant, which differs from an empty
    // text.
    QVERIFY(!printer.getStatus("cutterStatus").isValid());

    // The first poll asks for the status first, then three firmware values, and last the count,
    // the lifetime count and the media. The order is part of the check.
    QCOMPARE(headers(m_simulator->takePrinterFrames()),
             QList<QByteArray>({QByteArray("\x1bPSTATUS                00000000"), header("INFO", "FVER", 0),
                                header("TBL_RD", "Version", 0), header("MNT_RD", "CTRLD_CHKSUM", 0),
                                header("INFO", "MQTY", 0), header("MNT_RD", "COUNTER_LIFE", 0),
                                header("INFO", "MEDIA", 0), header("INFO", "MEDIA_EXT_CODE", 0)}));
}

void TestVelaPrinterDnpSimulator::queriesOnlyTheStatusWhileNothingChanges()
{
    ProbedPrinter printer(printerId);
    printer.updateStatus();
    // Drops the frames of the first poll, which asks for everything, so that only the two later
    // polls are compared.
    m_simulator->takePrinterFrames();
    QSignalSpy changed(&printer, &VelaPrinter::statusChanged);
    printer.updateStatus();
    printer.updateStatus();
    // An unchanged status code sends no signal and asks nothing beyond STATUS, which keeps
    // repeated polling cheap.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(headers(m_simulator->takePrinterFrames()),
             QList<QByteArray>({header("STATUS", "", 0), header("STATUS", "", 0)}));
}

void TestVelaPrinterDnpSimulator::followsAFault()
{
    ProbedPrinter printer(printerId);
    printer.updateStatus();
    m_simulator->takePrinterFrames();
    QSignalSpy changed(&printer, &VelaPrinter::statusChanged);

    QVERIFY(m_simulator->inject("printer fault paper-empty"));
    printer.updateStatus();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().first().toMap().value("printerCode"), QVariant(1100));
    QCOMPARE(changed.last().first().toMap().value("printerStatus"), QVariant("PaperEmpty"));
    // After a change the count and the media are read again; the firmware is not.
    QCOMPARE(headers(m_simulator->takePrinterFrames()),
             QList<QByteArray>({header("STATUS", "", 0), header("INFO", "MQTY", 0), header("INFO", "MEDIA", 0),
                                header("INFO", "MEDIA_EXT_CODE", 0)}));

    // A code without a name is passed on as a number, with an empty text beside it.
    QVERIFY(m_simulator->inject("printer fault 1234"));
    printer.updateStatus();
    QCOMPARE(changed.last().first().toMap().value("printerCode"), QVariant(1234));
    QCOMPARE(changed.last().first().toMap().value("printerStatus"), QVariant(""));

    QVERIFY(m_simulator->inject("printer clear"));
    printer.updateStatus();
    // One signal for each change: paper-empty, 1234 and the return to Idle.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(printer.getStatus("printerStatus"), QVariant("Idle"));
}

void TestVelaPrinterDnpSimulator::reportsCommunicationErrorWhenRepliesStop()
{
    // A reply that takes long but comes within the time-out is taken; one that never comes ends
    // the wait at the time-out.
    VelaPrinter_DNP::timing().replyTimeoutMs = 1500;
    ProbedPrinter printer(printerId);
    // 300 ms is well inside the 1500 ms limit set above, so the late reply still counts.
    QVERIFY(m_simulator->inject("printer delay 300"));
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QStringLiteral("1.16"));
    QVERIFY(m_simulator->inject("printer withhold on"));
    QTest::ignoreMessage(QtWarningMsg, "VelaPrinter::queryPrinter('STATUS','') - readResponse failed.");
    // No reply is reported as code 3000, the one named CommunicationError, instead of keeping the
    // last code.
    QCOMPARE(printer.getPrinterStatus(), 3000);
}

// A query without answer says nothing of the paper path: a cutter waiting for the sheet must not
// read it as a printer that has none.
void TestVelaPrinterDnpSimulator::keepsThePaperStateThroughAFailedQuery()
{
    // Has to be set before the query; it shortens the wait for the reply that never comes.
    VelaPrinter_DNP::timing().replyTimeoutMs = 500;
    ProbedPrinter printer(printerId);
    // Starts from Fault because an empty text would map to Idle. If the state is still Fault after
    // the failed query, the missing reply was not mapped.
    QVERIFY(m_simulator->inject("printer fault cover-open"));
    QCOMPARE(printer.getPrinterState(), VelaPaperState::Fault);
    QVERIFY(m_simulator->inject("printer withhold on"));
    QTest::ignoreMessage(QtWarningMsg, "VelaPrinter::queryPrinter('INFO','CUT_MODE') - readResponse failed.");
    QCOMPARE(printer.getPrinterState(), VelaPaperState::Fault);
}

void TestVelaPrinterDnpSimulator::reportsAPrinterThatIsGone()
{
    ProbedPrinter printer(printerId);
    // This poll has to come before the unplugging: it reads the firmware, and the values checked
    // at the end depend on it.
    printer.updateStatus();
    QVERIFY(m_simulator->inject("printer unplug"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^WriteFile Error: "));
    printer.updateStatus();
    QCOMPARE(printer.getStatus("printerCode"), QVariant(3000));
    QCOMPARE(printer.getStatus("printerStatus"), QVariant("CommunicationError"));
    // The firmware survives because it is not asked for again. The count and the medium are read
    // anew after the change to 3000, get no answer, and fall back to 0 and an empty text.
    QCOMPARE(printer.getStatus("printerFirmware"), QVariant("1.16"));
    QCOMPARE(printer.getStatus("printCountRemaining"), QVariant(0));
    QCOMPARE(printer.getStatus("printerMedium"), QVariant(""));
}

void TestVelaPrinterDnpSimulator::keepsUnansweredFirmwareEmpty()
{
    // Unplugged before the first poll, which is the one that asks for the firmware.
    QVERIFY(m_simulator->inject("printer unplug"));
    ProbedPrinter printer(printerId);
    printer.updateStatus();
    QCOMPARE(printer.getStatus("printerCode"), QVariant(3000));
    QCOMPARE(printer.getStatus("printerFirmware"), QVariant(""));
    QVERIFY(m_simulator->inject("printer plug"));
    printer.updateStatus();
    QCOMPARE(printer.getStatus("printerCode"), QVariant(0));
    QCOMPARE(printer.getStatus("printCountRemaining"), QVariant(400));
    // The code and the count recover when the printer is back, but the firmware is not asked for a
    // second time and stays empty for the life of this object.
    QCOMPARE(printer.getStatus("printerFirmware"), QVariant(""));
    QCOMPARE(printer.getStatus("printerFirmwareTable"), QVariant(""));
    QCOMPARE(printer.getStatus("printerFirmwareCheckSum"), QVariant(""));
}

void TestVelaPrinterDnpSimulator::reportsCommunicationErrorForAnEmptyReply()
{
    ProbedPrinter printer(printerId);
    QVERIFY(m_simulator->inject("printer empty-reply"));
    // An empty reply must not pass for code 0, which would mean Idle. The fault holds for one
    // reply only, so the next call gives 0.
    QCOMPARE(printer.getPrinterStatus(), 3000);
    QCOMPARE(printer.getPrinterStatus(), 0);

    m_simulator->inject("printer unplug");
    // The warning comes once, from the write on the link that was still open. After that the
    // printer is known to be gone, and the query for the status fails without it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^WriteFile Error: "));
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QString());
    QCOMPARE(printer.getPrinterStatus(), 3000);
    m_simulator->inject("printer plug");
    // The query finds the printer again by itself; the caller has nothing to reopen.
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QStringLiteral("1.16"));
}

void TestVelaPrinterDnpSimulator::takesAFirmwareUpdateAsIdle()
{
    ProbedPrinter printer(printerId);
    QVERIFY(m_simulator->inject("printer fault firmware-update"));
    // The line comes at every status poll while the update runs, so it is a polling line.
    QLoggingCategory::setFilterRules("vela.devices.poll.debug=true");
    // The reply is no number, yet the result is 0, so an update shows as Idle. The category has to
    // be switched on first, since ignoreMessage() fails the test when the message does not come.
    QTest::ignoreMessage(QtDebugMsg, "VelaPrinter::getPrinterStatus('FU 045%') Firmware Update!");
    QCOMPARE(printer.getPrinterStatus(), 0);
}

void TestVelaPrinterDnpSimulator::refusesAnOversizeReply()
{
    ProbedPrinter printer(printerId);
    QVERIFY(m_simulator->inject("printer oversize-reply"));
    QTest::ignoreMessage(QtCriticalMsg, "VelaPrinter::readResponse() buf too small: 9000 >8191!");
    QTest::ignoreMessage(QtWarningMsg, "VelaPrinter::queryPrinter('INFO','FVER') - readResponse failed.");
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QString());
    // The refused text of 9000 bytes was never read by the parser, so this also shows that its
    // remains do not spoil the next reply.
    QCOMPARE(printer.queryPrinter("INFO", "FVER"), QStringLiteral("1.16"));
}

void TestVelaPrinterDnpSimulator::printsTheSheetAsSent()
{
    ProbedPrinter printer(printerId);
    QSignalSpy started(&printer, &VelaPrinter::printingStarted);
    const QImage sheet = testSheet();
    m_simulator->takePrinterFrames();
    QVERIFY(printer.printImage(sheet));
    QCOMPARE(started.count(), 1);

    const QList<VelaTestSimulator::Frame> frames = m_simulator->takePrinterFrames();
    // Queries may precede the job, and their number is not fixed here, so the comparison starts at
    // PAPER_FEED, the first frame of the job itself.
    const QList<QByteArray> job = headers(frames).mid(headers(frames).indexOf(header("CNTRL", "PAPER_FEED", 8)));
    // The order counts: paper feed, cut mode, the yellow, magenta and cyan planes, and START only
    // when all three are there.
    QCOMPARE(job,
             QList<QByteArray>({header("CNTRL", "PAPER_FEED", 8), header("CNTRL", "CUT_MODE", 12),
                                QByteArray("\x1bPIMAGE YPLANE          02381888"), header("IMAGE", "MPLANE", 2381888),
                                header("IMAGE", "CPLANE", 2381888), header("CNTRL", "START", 0)}));
    // Counted from the end, where the job's six frames stand: PAPER_FEED is the sixth from last.
    // Its payload is seven digits and a carriage return, the 8 bytes its header announces.
    QCOMPARE(frames[frames.size() - 6].payload, QByteArray("1000220\r"));
    QCOMPARE(frames[frames.size() - 5].payload, QByteArray("000000000001"));

    // printImage() returns before the sheet is finished, so the file is waited for, at most 30
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 1, 30000);
    QVERIFY(samePixels(QImage(m_simulator->sheetFiles().first()), sheet));
    QVERIFY2(!m_simulator->log().contains("data error"), qPrintable(m_simulator->log()));
}

void TestVelaPrinterDnpSimulator::refusesToPrintWhileTheCoverIsOpen()
{
    ProbedPrinter printer(printerId);
    QVERIFY(m_simulator->inject("printer fault cover-open"));
    QSignalSpy started(&printer, &VelaPrinter::printingStarted);
    QVERIFY(!printer.printImage(testSheet()));
    QCOMPARE(started.count(), 0);
    // No poll was called here: printImage() reads the status itself before it decides, and the
    // refusal leaves the fault visible in the status.
    QCOMPARE(printer.getStatus("printerStatus"), QVariant("CoverOpen"));
    QVERIFY(!headers(m_simulator->takePrinterFrames()).contains(header("CNTRL", "PAPER_FEED", 8)));
}

void TestVelaPrinterDnpSimulator::refusesPremultipliedCanvases()
{
    ProbedPrinter printer(printerId);
    QSignalSpy started(&printer, &VelaPrinter::printingStarted);
    // The size and the picture are right and only the pixel format is not, so the job has to stop
    // before the first plane is sent.
    QVERIFY(!printer.printImage(testSheet().convertToFormat(QImage::Format_ARGB32_Premultiplied)));
    QCOMPARE(started.count(), 0);
    QVERIFY(!headers(m_simulator->takePrinterFrames()).contains(header("IMAGE", "YPLANE", 2381888)));
    // What was sent of the broken job does not hold up the next one.
    QVERIFY(printer.printImage(testSheet()));
}

void TestVelaPrinterDnpSimulator::walksThePaperPathOfAHandOver()
{
    ProbedPrinter printer(printerId);
    QCOMPARE(printer.getPrinterState(), VelaPaperState::Idle);
    QVERIFY(printer.printImage(testSheet()));
    // Each try asks the printer anew until the sheet is out and waiting to be taken over.
    QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterState(), VelaPaperState::SheetWaiting, 30000);
    // The sheet is still in the printer: no second job yet.
    QVERIFY(!printer.printImage(testSheet()));
    // Clears the record, so that the frames counted below belong to the hand-over alone.
    m_simulator->takePrinterFrames();

    printer.startFeedPaper();
    QCOMPARE(printer.getPrinterState(), VelaPaperState::Feeding);
    printer.feedPaper(10);
    QCOMPARE(printer.getPrinterState(), VelaPaperState::Feeding);
    printer.cutPaper();
    const QList<VelaTestSimulator::Frame> frames = m_simulator->takePrinterFrames();
    // Three commands with a state query after each of the first two: frames 0, 2 and 4 are
    // commands, 1 and 3 come from getPrinterState(). Another state query in between would shift
    // these indexes.
    QCOMPARE(frames.size(), 5);
    QCOMPARE(frames[0].payload, QByteArray("000000000010"));
    // The same payload as cutModePayload(40, feedUnits(10), 100), the feed of 10 mm.
    QCOMPARE(frames[2].payload, QByteArray("040003900100"));
    QCOMPARE(frames[4].payload, QByteArray("000000001000"));
    // Only after the cut does the path become free, and then the next job is accepted.
    QTRY_COMPARE_WITH_TIMEOUT(printer.getPrinterState(), VelaPaperState::Idle, 30000);
    QVERIFY(printer.printImage(testSheet()));
}

void TestVelaPrinterDnpSimulator::runsOnItsOwnThread()
{
    QThread thread;
    thread.setObjectName(QStringLiteral("PrinterThread"));
    // Made without a parent, because an object that has one cannot be moved to another thread.
    auto* printer = new VelaPrinter_DNP(printerId);
    printer->moveToThread(&thread);
    // Deletes the printer when its thread ends; the test must not delete it as well.
    connect(&thread, &QThread::finished, printer, &QObject::deleteLater);
    // Written and read only on the test's thread: the connection has this as its context, so the
    // signal is queued over from the printer's thread. It arrives only while events are handled,
    // as the QTRY macros do when they wait.
    QVariantMap lastStatus;
    connect(printer, &VelaPrinter::statusChanged, this,
            [&lastStatus](const QVariantMap& status) { lastStatus = status; });
    thread.start();

    // updateStatus() is not called in this test: once its thread runs, the printer polls on its
    // own.
    QTRY_COMPARE_WITH_TIMEOUT(lastStatus.value("printerStatus"), QVariant("Idle"), 30000);
    QVERIFY(m_simulator->inject("printer fault ribbon-empty"));
    QTRY_COMPARE_WITH_TIMEOUT(lastStatus.value("printerStatus"), QVariant("RibbonEmpty"), 30000);
    QCOMPARE(printer->getStatus("printerCode"), QVariant(1200));
    QVERIFY(m_simulator->inject("printer clear"));
    QTRY_COMPARE_WITH_TIMEOUT(lastStatus.value("printerStatus"), QVariant("Idle"), 30000);

    const QImage sheet = VelaPrinter::createCalibrationImage(QStringLiteral("Vela"));
    bool printed = false;
    // Runs printImage() on the printer's thread and waits for its result. From that same thread, a
    // blocking call like this would lock up.
    QVERIFY(QMetaObject::invokeMethod(printer, "printImage", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, printed),
                                      Q_ARG(QImage, sheet)));
    QVERIFY(printed);
    // The job holds the printer's thread, so this status can come only from a poll after
    // printImage() has returned.
    QTRY_COMPARE_WITH_TIMEOUT(lastStatus.value("printerStatus"), QVariant("Printing"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 1, 30000);
    QVERIFY(samePixels(QImage(m_simulator->sheetFiles().first()), sheet));

    // Ends the event loop and then waits, because a QThread must not be destroyed while it still
    // runs.
    thread.quit();
    thread.wait();
}

VELA_TEST_MAIN_SCALED(TestVelaPrinterDnpSimulator)
#include "tst_velaprinter_dnp_simulator.moc"
