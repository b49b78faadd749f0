// Exact wire checks of the Vela driver against a scripted cutter on a pseudo-terminal.
#include "KAV_StickerCutPath.h"
#include "SimUsbPort.h"
#include "VelaCutter.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaTestPrinter.h"

#include <QHash>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

namespace {

constexpr quint32 cutterId = 0xf1e75c04;

QString eepromLine(int address, const QByteArray& bytes)
{
    return QString("EEP%1=%2").arg(address, 2, 16, QChar('0')).arg(QString::fromLatin1(bytes.toHex().toUpper()));
}

// A calibration is kept per serial number: a test that calibrates takes a serial of its own.
QByteArray eepromImage(int knifeX, int knifeY, int resolutionX, int resolutionY, const QByteArray& serial = "SN-000042")
{
    QByteArray image(64, '\0');
    image.replace(6, 12, ("  " + serial).leftJustified(12, ' '));
    const auto put = [&](int offset, int value) {
        image[offset] = char(value & 0xff);
        image[offset + 1] = char((value >> 8) & 0xff);
    };
    put(26, knifeX);
    put(28, knifeY);
    put(36, resolutionX);
    put(38, resolutionY);
    return image;
}

} // namespace

class TestVelaCutterProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void greetingRetriedUntilBeak();
    void startUpSetsStatusKeys();
    void incompleteEepromRestartsGreeting();
    void clockErrorGoesOnToEvents();
    void cutOfALeftSheetIsReportedBeforeIdle();
    void eventsAreDeduplicatedByNumber();
    void corruptEventLinesAreDropped();
    void faultLinesEnterServiceMode_data();
    void faultLinesEnterServiceMode();
    void missingPrinterIsNoFault();
    void serviceCommandsSendTheirCommands_data();
    void serviceCommandsSendTheirCommands();
    void disabledServiceWaitsUntilEnabled();
    void firstScanStartsScanner();
    void scanCollectsBlocks();
    void marksGiveAngleAndMarkStatus();
    void cuttingKeepsTenCommandsInFlight();
    void resolutionIsSinglePrecision();
    void sheetWithoutMarksIsEjected();
    void calibrationChangesNextCut();
    void shortCalibrationReplyEjects();
    void slowEjectIsWaitedFor();

private:
    void startCutter(bool complete = true, const QByteArray& eeprom = eepromImage(0, 0, 1000, 1000));
    void greetUpToEeprom();
    void waitForState(const QString& state);
    void waitForEarlierCommands();
    void reply(const QString& lines);
    void answer(const QString& command, const QString& lines);
    void answerScripted(const QString& command);
    void executeCommand(const QString& command);
    void bringSheetToMarks();
    void cutSheetUpToFirstMove();
    QStringList takeCommands();

    QTemporaryDir* m_root = nullptr;
    SimUsbPort* m_port = nullptr;
    QThread* m_thread = nullptr;
    VelaCutter* m_cutter = nullptr;
    VelaTestPrinter* m_printer = nullptr;
    QByteArray m_received;
    QStringList m_commands;
    QVariantMap m_status;
    QStringList m_seenStates;
    // Per command, the answers to its next arrivals.
    QHash<QString, QStringList> m_answers;
    QByteArray m_previousRoot;
    VelaCutter::Timing m_cutterTiming;
};

void TestVelaCutterProtocol::init()
{
    // The key defaults, as in the worked examples of the mark arithmetic.
    VelaSettings::instance()->setStickerNoseWidth(200);
    m_root = new QTemporaryDir;
    m_port = new SimUsbPort(m_root->path(), SimUsbPort::Identity{"cutter", 0xf1e7, 0x5c04, 0, "1-1"});
    connect(m_port, &SimUsbPort::received, this, [this](const QByteArray& data) {
        m_received += data;
        int end;
        while ((end = m_received.indexOf(';')) >= 0) {
            const QString command = QString::fromLatin1(m_received.left(end));
            m_received.remove(0, end + 1);
            m_commands << command;
            answerScripted(command);
        }
    });
    QVERIFY(m_port->plug());
    m_previousRoot = qgetenv("VELA_DEVICE_ROOT");
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_root->path()));
    m_status.clear();
    m_seenStates.clear();
    m_commands.clear();
    m_received.clear();
    m_answers.clear();
    m_cutterTiming = VelaCutter::timing();
}

void TestVelaCutterProtocol::cleanup()
{
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
    }
    // Status reports still queued from the driver that has gone must not reach the next test.
    QCoreApplication::sendPostedEvents();
    delete m_thread;
    delete m_printer;
    delete m_port;
    delete m_root;
    m_cutter = nullptr;
    m_thread = nullptr;
    m_printer = nullptr;
    m_port = nullptr;
    m_root = nullptr;
    qputenv("VELA_DEVICE_ROOT", m_previousRoot);
    VelaCutter::timing() = m_cutterTiming;
}

// Starts the driver; complete runs the start-up dialogue with the given EEPROM image up to Idle.
void TestVelaCutterProtocol::startCutter(bool complete, const QByteArray& eeprom)
{
    m_printer = new VelaTestPrinter(0x14528b01, VelaPaperState::Idle);
    m_thread = new QThread;
    m_cutter = new VelaCutter(cutterId);
    m_cutter->setPrinter(m_printer);
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted);
    connect(m_cutter, &VelaDevice::statusChanged, this, [this](const QVariantMap& status) {
        m_status = status;
        if (status.contains("cutterStatus"))
            m_seenStates << status.value("cutterStatus").toString();
    });
    m_cutter->moveToThread(m_thread);
    // The driver ends in its own thread, once its loop has returned.
    connect(m_thread, &QThread::finished, m_cutter, &QObject::deleteLater);
    if (complete) {
        answer("HAHN", "BEAK;INIT=OK");
        answer("VER", "VER:Vela 3.1");
        answer("EEP", eepromLine(0, eeprom.left(32)) + ";" + eepromLine(0x20, eeprom.mid(32)) + ";EEP=OK");
        answer("DAT=", "DAT=OK");
        answer("EVT20", "EVT0001:10,20240102030405,000000;EVT=OK");
        // A sheet the unit may still hold from before goes out first, and the log is read again.
        answer("EJECT", "EJECT=OK");
        answer("EVT20", "EVT0001:10,20240102030405,000000;EVT=OK");
    }
    m_thread->start();
    QMetaObject::invokeMethod(m_cutter, "mainLoop", Qt::QueuedConnection);
    if (!complete)
        return;
    // Idle's entry action sends "OFF" after the state is reported; later checks start after it.
    VELA_STEP(waitForState("Idle"));
    QTRY_VERIFY(m_commands.contains("OFF"));
    QVERIFY(m_answers.isEmpty());
    takeCommands();
}

// Answers the greeting and the firmware query, up to the request for the EEPROM.
void TestVelaCutterProtocol::greetUpToEeprom()
{
    answer("HAHN", "BEAK;INIT=OK");
    answer("VER", "VER:Vela 3.1");
    QTRY_VERIFY(m_commands.contains("EEP"));
}

// Waits until the driver has entered state since the last state waited for.
void TestVelaCutterProtocol::waitForState(const QString& state)
{
    QTRY_VERIFY2(m_seenStates.contains(state), qPrintable(state));
    m_seenStates.erase(m_seenStates.begin(), m_seenStates.begin() + m_seenStates.indexOf(state) + 1);
}

// Whatever the driver wrote before this call has arrived once a command it writes afterwards has:
// it writes "OFF;" for "motorsOff" in every state. The marker is taken off the list again.
void TestVelaCutterProtocol::waitForEarlierCommands()
{
    const int from = m_commands.size();
    executeCommand("motorsOff");
    QTRY_VERIFY(m_commands.indexOf("OFF", from) >= 0);
    m_commands.removeAt(m_commands.indexOf("OFF", from));
}

void TestVelaCutterProtocol::reply(const QString& lines)
{
    m_port->send(lines.toLatin1() + ";\r\n");
}

// The scripted cutter sends lines once, when command first arrives. A command ending in "="
// stands for every command that starts with it.
void TestVelaCutterProtocol::answer(const QString& command, const QString& lines)
{
    m_answers[command] << lines;
}

void TestVelaCutterProtocol::answerScripted(const QString& command)
{
    const QString key = m_answers.contains(command) ? command : command.section('=', 0, 0) + '=';
    if (!m_answers.contains(key))
        return;
    QStringList& next = m_answers[key];
    const QString lines = next.takeFirst();
    if (next.isEmpty())
        m_answers.remove(key);
    reply(lines);
}

void TestVelaCutterProtocol::executeCommand(const QString& command)
{
    QMetaObject::invokeMethod(
        m_cutter, [this, command] { emit m_cutter->executeCommand(command); }, Qt::QueuedConnection);
}

QStringList TestVelaCutterProtocol::takeCommands()
{
    const QStringList commands = m_commands;
    m_commands.clear();
    return commands;
}

// Runs a sheet through the hand-over up to the mark request.
void TestVelaCutterProtocol::bringSheetToMarks()
{
    answer("PG", "HOLD=OK");
    answer("FLIP50,50", "FLIP=OK");
    answer("FEED", "FEED=OK");
    answer("EDGE", "EDGE:10,20");
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    QTRY_VERIFY(m_commands.contains("MARK"));
    QVERIFY(m_commands.contains("LOAD"));
}

// Runs a sheet with its marks found at the usual places up to the first move of the cut, which
// is then the fifth command sent after the marks.
void TestVelaCutterProtocol::cutSheetUpToFirstMove()
{
    VELA_STEP(bringSheetToMarks());
    m_commands.clear();
    answer("PU", "PU=OK");
    reply("MARK:500,300,400,200,1400,200");
    QTRY_VERIFY(m_commands.size() >= 5);
}

void TestVelaCutterProtocol::greetingRetriedUntilBeak()
{
    // The retry that the greeting leaves behind falls due before the driver asks for the events,
    // so "EVT20" arriving shows that the retry has been dropped.
    VelaCutter::timing().startUpStepMs = VelaCutter::timing().greetingRetryMs;
    VELA_STEP(startCutter(false));
    QTRY_VERIFY(m_commands.count("HAHN") >= 3);
    QVERIFY(!m_commands.contains("INIT"));
    reply("BEAK");
    QTRY_VERIFY(m_commands.contains("INIT"));
    reply("BEAK");
    QTRY_COMPARE(m_commands.count("INIT"), 2);
    reply("INIT=OK");
    QTRY_VERIFY(m_commands.contains("VER"));
    const int greetings = m_commands.count("HAHN");
    reply("VER:Vela 3.1");
    QTRY_VERIFY(m_commands.contains("EEP"));
    reply(eepromLine(0, eepromImage(0, 0, 1000, 1000)) + ";EEP=OK");
    QTRY_VERIFY(m_commands.join(';').contains("DAT="));
    reply("DAT=OK");
    QTRY_VERIFY(m_commands.contains("EVT20"));
    QCOMPARE(m_commands.count("HAHN"), greetings);
}

void TestVelaCutterProtocol::startUpSetsStatusKeys()
{
    VELA_STEP(startCutter(true, eepromImage(-12, 300, 1009, 3367)));
    QCOMPARE(m_status.value("cutterFirmware").toString(), QString("Vela 3.1"));
    QCOMPARE(m_status.value("cutterSerial").toString(), QString("SN-000042"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("-12, 300"));
    QCOMPARE(m_status.value("cutterResolution").toString(), QString("303x1010 dpi"));
    QCOMPARE(m_status.value("cutterEEPROM").toString(), QString::fromLatin1(eepromImage(-12, 300, 1009, 3367).toHex()));
    const QVariantList events = m_status.value("events").toList();
    QCOMPARE(events.size(), 1);
    const QVariantMap record = events.first().toMap();
    QCOMPARE(record.value("num").toInt(), 1);
    QCOMPARE(record.value("type").toInt(), 16);
    QCOMPARE(record.value("date").toString(), QString("2024-01-02T03:04:05"));
    QVERIFY(!record.contains("par"));
}

void TestVelaCutterProtocol::incompleteEepromRestartsGreeting()
{
    VELA_STEP(startCutter(false));
    VELA_STEP(greetUpToEeprom());
    m_commands.clear();
    reply(eepromLine(0, QByteArray(40, 'x')) + ";EEP=OK");
    VELA_STEP(waitForState("WaitForConnection"));
    QVERIFY(!m_status.contains("cutterSerial"));
    QTRY_VERIFY(m_commands.contains("HAHN"));
    QVERIFY(!m_commands.join(';').contains("DAT="));
}

void TestVelaCutterProtocol::clockErrorGoesOnToEvents()
{
    VELA_STEP(startCutter(false));
    VELA_STEP(greetUpToEeprom());
    reply(eepromLine(0, QByteArray(64, ' ')) + ";EEP=OK");
    QTRY_VERIFY(m_commands.join(';').contains("DAT="));
    const QString date = m_commands.filter("DAT=").first().mid(4);
    QVERIFY(QDateTime::fromString(date, "yyyyMMddHHmmss").isValid());
    reply("DAT=ERR");
    QTRY_VERIFY(m_commands.contains("EVT20"));
    answer("EJECT", "EJECT=OK");
    answer("EVT20", "EVT=OK");
    reply("EVT=OK");
    VELA_STEP(waitForState("Idle"));
}

// The log read after the start-up's eject holds the metrics and the cut of the sheet the unit still
// held; the cut of the earlier run's sheet, there before the eject, is not reported.
void TestVelaCutterProtocol::cutOfALeftSheetIsReportedBeforeIdle()
{
    const QString before = "EVT0001:01,20240102030405,000000;EVT0002:0B,20240102030405,000240;"
                           "EVT0003:21,20240102030405,000001";
    answer("HAHN", "BEAK;INIT=OK");
    answer("VER", "VER:Vela 3.1");
    const QByteArray eeprom = eepromImage(0, 0, 1000, 1000);
    answer("EEP", eepromLine(0, eeprom.left(32)) + ";" + eepromLine(0x20, eeprom.mid(32)) + ";EEP=OK");
    answer("DAT=", "DAT=OK");
    answer("EVT20", before + ";EVT=OK");
    answer("EJECT", "EJECT=OK");
    answer("EVT20", before + ";EVT0004:0B,20240102030506,000238;EVT0005:21,20240102030506,000002;EVT=OK");
    QList<QList<int>> reports;
    bool idleBefore = false;
    VELA_STEP(startCutter(false));
    const QMetaObject::Connection reported =
        connect(m_cutter, &AbstractCutter::leftoverCutsFound, this, [&](const QList<int>& cuts) {
            reports << cuts;
            idleBefore = m_seenStates.contains("Idle");
        });
    VELA_STEP(waitForState("Idle"));
    disconnect(reported);
    QCOMPARE(reports, QList<QList<int>>{{238}});
    QVERIFY(!idleBefore);
    QVERIFY(m_answers.isEmpty());
}

void TestVelaCutterProtocol::eventsAreDeduplicatedByNumber()
{
    VELA_STEP(startCutter());
    executeCommand("events");
    QTRY_VERIFY(m_commands.contains("EVT0"));
    reply("EVT0001:10,20240102030405,000000;EVT0002:2A,20240103000000,0000FF;EVT0001:10,20240102030405,000000");
    QTRY_COMPARE(m_status.value("events").toList().size(), 2);
    const QVariantMap newest = m_status.value("events").toList().first().toMap();
    QCOMPARE(newest.value("num").toInt(), 2);
    QCOMPARE(newest.value("type").toInt(), 42);
    QCOMPARE(newest.value("par").toString(), QString("0000FF"));
    executeCommand("formatEvents");
    QTRY_VERIFY(m_commands.contains("FMT"));
    QTRY_VERIFY(m_status.value("events").toList().isEmpty());
}

void TestVelaCutterProtocol::corruptEventLinesAreDropped()
{
    VELA_STEP(startCutter());
    reply("EVT0005:10,20240102030405;EVT0006:ERR,20240102030405,000000;EVT0007:11,notadate,12");
    QTRY_COMPARE(m_status.value("events").toList().size(), 2);
    const QVariantMap record = m_status.value("events").toList().first().toMap();
    QCOMPARE(record.value("num").toInt(), 7);
    QCOMPARE(record.value("date").toString(), QString());
    QCOMPARE(m_status.value("cutterStatus").toString(), QString("Idle"));
}

void TestVelaCutterProtocol::faultLinesEnterServiceMode_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("power") << "PWR=ERR";
    QTest::newRow("lid") << "INF:SENSORS,LIDOPEN";
    QTest::newRow("power sensor") << "INF#SENSORS,PRINTERMISSINGLEFT,POWERFAIL";
}

void TestVelaCutterProtocol::faultLinesEnterServiceMode()
{
    QFETCH(QString, fault);
    VELA_STEP(startCutter());
    reply(fault);
    VELA_STEP(waitForState("ServiceMode"));
    // Whatever the unit held in the fault goes out before it is idle again.
    answer("EJECT", "EJECT=OK");
    reply("INF:SENSORS,READY");
    VELA_STEP(waitForState("Eject"));
    VELA_STEP(waitForState("Idle"));
}

void TestVelaCutterProtocol::missingPrinterIsNoFault()
{
    VELA_STEP(startCutter());
    reply("INF:SENSORS,PRINTERMISSINGLEFT,PRINTERMISSINGRIGHT;PWR=ERR");
    VELA_STEP(waitForState("ServiceMode"));
    answer("EJECT", "EJECT=OK");
    reply("INF:SENSORS,PRINTERMISSINGLEFT");
    VELA_STEP(waitForState("Idle"));
}

void TestVelaCutterProtocol::serviceCommandsSendTheirCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sent");
    QTest::newRow("eject") << "eject"
                           << "EJECT";
    QTest::newRow("motorsOff") << "motorsOff"
                               << "OFF";
    QTest::newRow("manualPaper1") << "manualPaper1"
                                  << "ML;GU;EU";
    QTest::newRow("manualPaper2") << "manualPaper2"
                                  << "GD;FEED";
    QTest::newRow("events") << "events"
                            << "EVT0";
}

void TestVelaCutterProtocol::serviceCommandsSendTheirCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, sent);
    VELA_STEP(startCutter());
    executeCommand("unknownCommand");
    executeCommand(command);
    QTRY_COMPARE(m_commands.join(';'), sent);
    QCOMPARE(m_status.value("cutterStatus").toString(), QString("Idle"));
}

void TestVelaCutterProtocol::disabledServiceWaitsUntilEnabled()
{
    VELA_STEP(startCutter());
    executeCommand("disableService");
    VELA_STEP(waitForState("WaitForService"));
    QVERIFY(!m_status.contains("cutterFirmware"));
    QVERIFY(!m_status.contains("events"));
    // The work loop keeps reporting the open link. Three markers in a row: once the third has
    // arrived, the loop has gone round after the first, and a greeting it had wrongly started
    // would have come before the third.
    for (int marker = 0; marker < 3; ++marker)
        VELA_STEP(waitForEarlierCommands());
    QVERIFY(!m_commands.contains("HAHN"));
    executeCommand("enableService");
    VELA_STEP(waitForState("WaitForConnection"));
    QTRY_VERIFY(m_commands.contains("HAHN"));
}

void TestVelaCutterProtocol::firstScanStartsScanner()
{
    VELA_STEP(startCutter());
    executeCommand("scanNorth");
    executeCommand("scanWest");
    QTRY_VERIFY(m_commands.size() >= 8);
    QCOMPARE(m_commands.join(';'), QString("GD;MZ;;SMN;PMSY=1;;SMW;PMSX=1"));
}

void TestVelaCutterProtocol::scanCollectsBlocks()
{
    VELA_STEP(startCutter());
    reply("SMN0000:0A0B;SMN0001:0C0D;SMN=OK");
    QTRY_COMPARE(m_status.value("cutterScan"), QVariant("0A0B0C0D"));
    reply("SMS0000:FF;SMS=OK");
    QTRY_COMPARE(m_status.value("cutterScan"), QVariant("FF"));
}

void TestVelaCutterProtocol::marksGiveAngleAndMarkStatus()
{
    VELA_STEP(startCutter());
    VELA_STEP(bringSheetToMarks());
    QCOMPARE(m_status.value("cutterPaperEdges").toString(), QString("10,20"));
    QCOMPARE(m_printer->cuts(), 1);
    reply("MARK:100,200,300,400,1300,410");
    QTRY_VERIFY(m_status.contains("cutterPaperMarks"));
    QCOMPARE(m_status.value("cutterPaperMarks").toString(), QString("100,200,400,410"));
    QCOMPARE(m_status.value("cutterPaperAngle").toString(), QString("0.57294"));
}

void TestVelaCutterProtocol::cuttingKeepsTenCommandsInFlight()
{
    QPainterPath line;
    line.moveTo(400, 300);
    line.lineTo(400, 500);
    VELA_STEP(startCutter());
    m_cutter->setCutPath(KAV_StickerCutPath(line));
    VELA_STEP(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:500,300,400,200,1400,200");
    QTRY_VERIFY(m_commands.contains("PU"));
    QCOMPARE(m_commands, QStringList{"PU"});
    reply("PU=OK");
    QTRY_VERIFY(m_commands.size() >= 12);
    VELA_STEP(waitForEarlierCommands());
    QCOMPARE(m_commands.size(), 12);
    QCOMPARE(m_commands.mid(1, 9),
             (QStringList{"PWM=220", "", "PU", "MV1303,245", "PD", "MV503,245", "MV503,297", "PU", "PWM=220"}));
    // Acknowledge one command at a time; the driver never has more than ten unanswered. Once its
    // queue has run dry an answer brings no further command: the rest are answered together.
    const auto sentCommands = [&] { return int(m_commands.size() - m_commands.count(QString())); };
    QSignalSpy arrivals(m_port, &SimUsbPort::received);
    int acknowledged = 1;
    while (!m_commands.contains("EJECT")) {
        const int outstanding = sentCommands() - acknowledged;
        QVERIFY(outstanding <= VelaCutter::maxInFlight);
        if (outstanding == 0) {
            QTRY_VERIFY(sentCommands() > acknowledged || m_commands.contains("EJECT"));
            continue;
        }
        arrivals.clear();
        reply("OK");
        ++acknowledged;
        if (!arrivals.wait(200) && outstanding > 1) {
            reply(QString("OK;").repeated(outstanding - 2) + "OK");
            acknowledged += outstanding - 1;
            QTRY_VERIFY(m_commands.contains("EJECT") || sentCommands() > acknowledged);
        }
    }
    QCOMPARE(sentCommands() - 1, acknowledged);
    QVERIFY(m_commands.at(m_commands.size() - 2) == "PU");
    reply("EJECT=OK");
    VELA_STEP(waitForState("Idle"));
}

void TestVelaCutterProtocol::resolutionIsSinglePrecision()
{
    VELA_STEP(startCutter(true, eepromImage(0, 0, 1009, 1000)));
    VELA_STEP(cutSheetUpToFirstMove());
    // a = int(500 - 200 * 1.009) = 298, markX = int(3 * 1.009 + 298) = 301; int(1.009f * 1000) = 1008
    QCOMPARE(m_commands.at(4), QString("MV1309,245"));
}

void TestVelaCutterProtocol::sheetWithoutMarksIsEjected()
{
    VELA_STEP(startCutter());
    VELA_STEP(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:ERR:NOTFOUND");
    QTRY_VERIFY(m_commands.contains("EJECT"));
    QVERIFY(!m_commands.contains("PU"));
    reply("EJECT=OK");
    VELA_STEP(waitForState("Idle"));
}

void TestVelaCutterProtocol::calibrationChangesNextCut()
{
    VELA_STEP(startCutter(true, eepromImage(0, 0, 1000, 1000, "SN-000043")));
    executeCommand("calibrate");
    QTRY_COMPARE(m_printer->prints(), 1);
    VELA_STEP(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:500,300,400,200,1400,200");
    QTRY_VERIFY(m_commands.contains("CAL"));
    QCOMPARE(m_commands, (QStringList{"PU", "MV10500,6300", "PWM=220", "CAL"}));
    reply("PU=OK;MV=OK;CAL=12,-7");
    QTRY_VERIFY(m_commands.contains("EJECT"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("12, -7"));
    reply("EJECT=OK");
    VELA_STEP(waitForState("Idle"));

    VELA_STEP(cutSheetUpToFirstMove());
    QCOMPARE(m_commands.at(4), QString("MV1315,238"));
}

void TestVelaCutterProtocol::shortCalibrationReplyEjects()
{
    VELA_STEP(startCutter(true, eepromImage(0, 0, 1000, 1000, "SN-000044")));
    executeCommand("calibrate");
    VELA_STEP(bringSheetToMarks());
    reply("MARK:500,300,400,200,1400,200");
    QTRY_VERIFY(m_commands.contains("CAL"));
    reply("CAL=12");
    QTRY_VERIFY(m_commands.contains("EJECT"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("0, 0"));
}

// Moving a sheet out is work, not a command's answer: an eject that takes longer than a reply may
// is waited for, not taken for a lost link.
void TestVelaCutterProtocol::slowEjectIsWaitedFor()
{
    AbstractCutter::Timing& timing = AbstractCutter::timing();
    const AbstractCutter::Timing product = timing;
    const auto restore = qScopeGuard([&] { timing = product; });
    answer("HAHN", "BEAK;INIT=OK");
    answer("VER", "VER:Vela 3.1");
    const QByteArray eeprom = eepromImage(0, 0, 1000, 1000);
    answer("EEP", eepromLine(0, eeprom.left(32)) + ";" + eepromLine(0x20, eeprom.mid(32)) + ";EEP=OK");
    answer("DAT=", "DAT=OK");
    VELA_STEP(startCutter(false));
    // The start-up's answers have the product's bound, however loaded the machine; the short one
    // is in force from the "EJECT;" that the answer to the log's first reading brings.
    QTRY_VERIFY(m_commands.contains("EVT20"));
    timing.replyTimeoutMs = 1000;
    answer("EVT20", "EVT=OK");
    reply("EVT=OK");
    VELA_STEP(waitForState("Eject"));
    // The scripted unit takes two reply bounds to move the sheet out.
    QTimer::singleShot(2 * timing.replyTimeoutMs, this, [this] { reply("EJECT=OK"); });
    QTRY_VERIFY_WITH_TIMEOUT(!m_seenStates.isEmpty(), 4 * timing.replyTimeoutMs);
    QCOMPARE(m_seenStates.first(), QString("ReadEvents"));
}

VELA_TEST_MAIN_SCALED(TestVelaCutterProtocol)
#include "tst_velacutterprotocol.moc"
