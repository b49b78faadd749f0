// Exact wire checks of the Vela driver against a scripted cutter on a pseudo-terminal.
#include "KAV_StickerCutPath.h"
#include "SimUsbPort.h"
#include "VelaCutter.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QAtomicInt>
#include <QTemporaryDir>
#include <QThread>

namespace {

constexpr quint32 cutterId = 0xf1e75c04;
constexpr int waitMs = 10000;

// Stands in for the photo printer where only its paper state matters.
class PaperStatePrinter : public VelaPrinter
{
    Q_OBJECT

public:
    PaperStatePrinter() : VelaPrinter(0x14528b01) {}

    QAtomicInt state = 0;
    QAtomicInt cuts = 0;
    QAtomicInt prints = 0;

public slots:
    void updateStatus() override {}
    bool printImage(const QImage&) override
    {
        prints.ref();
        emit printingStarted();
        return true;
    }
    int getPrinterState() override { return state.loadAcquire(); }
    void cutPaper() override { cuts.ref(); }
    void startFeedPaper() override {}
    void feedPaper(int) override { state.storeRelease(4); }
};

QString eepromLine(int address, const QByteArray& bytes)
{
    return QString("EEP%1=%2").arg(address, 2, 16, QChar('0')).arg(QString::fromLatin1(bytes.toHex().toUpper()));
}

QByteArray eepromImage(int knifeX, int knifeY, int resolutionX, int resolutionY)
{
    QByteArray image(64, '\0');
    image.replace(6, 12, QByteArray("  SN-000042 "));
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

private:
    bool startCutter(bool complete = true, const QByteArray& eeprom = eepromImage(0, 0, 1000, 1000));
    bool greetUpToEeprom();
    bool waitForCommand(const QString& command);
    bool waitForState(const QString& state);
    void reply(const QString& lines);
    void emitOnCutter(void (AbstractCutter::*signal)());
    void executeCommand(const QString& command);
    bool bringSheetToMarks();
    bool cutSheetUpToFirstMove();
    QStringList takeCommands();

    QTemporaryDir* m_root = nullptr;
    SimUsbPort* m_port = nullptr;
    QThread* m_thread = nullptr;
    VelaCutter* m_cutter = nullptr;
    PaperStatePrinter* m_printer = nullptr;
    QByteArray m_received;
    QStringList m_commands;
    QVariantMap m_status;
    QStringList m_seenStates;
    QByteArray m_previousRoot;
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
            m_commands << QString::fromLatin1(m_received.left(end));
            m_received.remove(0, end + 1);
        }
    });
    QVERIFY(m_port->plug());
    m_previousRoot = qgetenv("VELA_DEVICE_ROOT");
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_root->path()));
    m_status.clear();
    m_seenStates.clear();
    m_commands.clear();
    m_received.clear();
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
}

bool TestVelaCutterProtocol::startCutter(bool complete, const QByteArray& eeprom)
{
    m_printer = new PaperStatePrinter;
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
    m_thread->start();
    QMetaObject::invokeMethod(m_cutter, "mainLoop", Qt::QueuedConnection);
    if (!complete)
        return true;
    if (!greetUpToEeprom())
        return false;
    reply(eepromLine(0, eeprom.left(32)) + ";" + eepromLine(0x20, eeprom.mid(32)) + ";EEP=OK");
    if (!QTest::qWaitFor([&] { return m_commands.join(';').contains("DAT="); }, waitMs))
        return false;
    reply("DAT=OK");
    if (!waitForCommand("EVT20"))
        return false;
    reply("EVT0001:10,20240102030405,000000;EVT=OK");
    // Idle's entry action sends "OFF" after the state is reported; later checks start after it.
    if (!waitForState("Idle") || !waitForCommand("OFF"))
        return false;
    takeCommands();
    return true;
}

// Answers the greeting and the firmware query, up to the request for the EEPROM.
bool TestVelaCutterProtocol::greetUpToEeprom()
{
    if (!waitForCommand("HAHN"))
        return false;
    reply("BEAK;INIT=OK");
    if (!waitForCommand("VER"))
        return false;
    reply("VER:Vela 3.1");
    return waitForCommand("EEP");
}

bool TestVelaCutterProtocol::waitForCommand(const QString& command)
{
    return QTest::qWaitFor([&] { return m_commands.contains(command); }, waitMs);
}

// Waits until the driver has entered state since the last state waited for.
bool TestVelaCutterProtocol::waitForState(const QString& state)
{
    if (!QTest::qWaitFor([&] { return m_seenStates.contains(state); }, waitMs))
        return false;
    m_seenStates.erase(m_seenStates.begin(), m_seenStates.begin() + m_seenStates.indexOf(state) + 1);
    return true;
}

void TestVelaCutterProtocol::reply(const QString& lines)
{
    m_port->send(lines.toLatin1() + ";\r\n");
}

void TestVelaCutterProtocol::executeCommand(const QString& command)
{
    QMetaObject::invokeMethod(m_cutter, [this, command] { emit m_cutter->executeCommand(command); },
                              Qt::QueuedConnection);
}

QStringList TestVelaCutterProtocol::takeCommands()
{
    const QStringList commands = m_commands;
    m_commands.clear();
    return commands;
}

// Runs a sheet through the hand-over up to the mark request.
bool TestVelaCutterProtocol::bringSheetToMarks()
{
    m_printer->state.storeRelease(3);
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    if (!waitForCommand("LOAD") || !waitForCommand("PG"))
        return false;
    reply("HOLD=OK");
    if (!waitForCommand("FLIP50,50"))
        return false;
    reply("FLIP=OK");
    if (!waitForCommand("FEED"))
        return false;
    reply("FEED=OK");
    if (!waitForCommand("EDGE"))
        return false;
    reply("EDGE:10,20");
    return waitForCommand("MARK");
}

// Runs a sheet with its marks found at the usual places up to the first move of the cut, which
// is then the fifth command sent after the marks.
bool TestVelaCutterProtocol::cutSheetUpToFirstMove()
{
    if (!bringSheetToMarks())
        return false;
    m_commands.clear();
    reply("MARK:500,300,400,200,1400,200");
    if (!waitForCommand("PU"))
        return false;
    reply("PU=OK");
    return QTest::qWaitFor([&] { return m_commands.size() >= 5; }, waitMs);
}

void TestVelaCutterProtocol::greetingRetriedUntilBeak()
{
    QVERIFY(startCutter(false));
    QVERIFY(QTest::qWaitFor([&] { return m_commands.count("HAHN") >= 3; }, waitMs));
    QVERIFY(!m_commands.contains("INIT"));
    reply("BEAK");
    QVERIFY(waitForCommand("INIT"));
    reply("BEAK");
    QVERIFY(QTest::qWaitFor([&] { return m_commands.count("INIT") == 2; }, waitMs));
    reply("INIT=OK");
    QVERIFY(waitForCommand("VER"));
    const int greetings = m_commands.count("HAHN");
    QTest::qWait(700);
    QCOMPARE(m_commands.count("HAHN"), greetings);
}

void TestVelaCutterProtocol::startUpSetsStatusKeys()
{
    QVERIFY(startCutter(true, eepromImage(-12, 300, 1009, 3367)));
    QCOMPARE(m_status.value("cutterFirmware").toString(), QString("Vela 3.1"));
    QCOMPARE(m_status.value("cutterSerial").toString(), QString("SN-000042"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("-12, 300"));
    QCOMPARE(m_status.value("cutterResolution").toString(), QString("303x1010 dpi"));
    QCOMPARE(m_status.value("cutterEEPROM").toString(),
             QString::fromLatin1(eepromImage(-12, 300, 1009, 3367).toHex()));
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
    QVERIFY(startCutter(false));
    QVERIFY(greetUpToEeprom());
    m_commands.clear();
    reply(eepromLine(0, QByteArray(40, 'x')) + ";EEP=OK");
    QVERIFY(waitForState("WaitForConnection"));
    QVERIFY(!m_status.contains("cutterSerial"));
    QVERIFY(waitForCommand("HAHN"));
    QVERIFY(!m_commands.join(';').contains("DAT="));
}

void TestVelaCutterProtocol::clockErrorGoesOnToEvents()
{
    QVERIFY(startCutter(false));
    QVERIFY(greetUpToEeprom());
    reply(eepromLine(0, QByteArray(64, ' ')) + ";EEP=OK");
    QVERIFY(QTest::qWaitFor([&] { return m_commands.join(';').contains("DAT="); }, waitMs));
    const QString date = m_commands.filter("DAT=").first().mid(4);
    QVERIFY(QDateTime::fromString(date, "yyyyMMddHHmmss").isValid());
    reply("DAT=ERR");
    QVERIFY(waitForCommand("EVT20"));
    reply("EVT=OK");
    QVERIFY(waitForState("Idle"));
}

void TestVelaCutterProtocol::eventsAreDeduplicatedByNumber()
{
    QVERIFY(startCutter());
    executeCommand("events");
    QVERIFY(waitForCommand("EVT0"));
    reply("EVT0001:10,20240102030405,000000;EVT0002:2A,20240103000000,0000FF;EVT0001:10,20240102030405,000000");
    QVERIFY(QTest::qWaitFor([&] { return m_status.value("events").toList().size() == 2; }, waitMs));
    const QVariantMap newest = m_status.value("events").toList().first().toMap();
    QCOMPARE(newest.value("num").toInt(), 2);
    QCOMPARE(newest.value("type").toInt(), 42);
    QCOMPARE(newest.value("par").toString(), QString("0000FF"));
    executeCommand("formatEvents");
    QVERIFY(waitForCommand("FMT"));
    QVERIFY(QTest::qWaitFor([&] { return m_status.value("events").toList().isEmpty(); }, waitMs));
}

void TestVelaCutterProtocol::corruptEventLinesAreDropped()
{
    QVERIFY(startCutter());
    reply("EVT0005:10,20240102030405;EVT0006:ERR,20240102030405,000000;EVT0007:11,notadate,12");
    QVERIFY(QTest::qWaitFor([&] { return m_status.value("events").toList().size() == 2; }, waitMs));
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
    QVERIFY(startCutter());
    reply(fault);
    QVERIFY(waitForState("ServiceMode"));
    reply("INF:SENSORS,READY");
    QVERIFY(waitForState("Idle"));
}

void TestVelaCutterProtocol::missingPrinterIsNoFault()
{
    QVERIFY(startCutter());
    reply("INF:SENSORS,PRINTERMISSINGLEFT,PRINTERMISSINGRIGHT;PWR=ERR");
    QVERIFY(waitForState("ServiceMode"));
    reply("INF:SENSORS,PRINTERMISSINGLEFT");
    QVERIFY(waitForState("Idle"));
}

void TestVelaCutterProtocol::serviceCommandsSendTheirCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("sent");
    QTest::newRow("eject") << "eject" << "EJECT";
    QTest::newRow("motorsOff") << "motorsOff" << "OFF";
    QTest::newRow("manualPaper1") << "manualPaper1" << "ML;GU;EU";
    QTest::newRow("manualPaper2") << "manualPaper2" << "GD;FEED";
    QTest::newRow("events") << "events" << "EVT0";
}

void TestVelaCutterProtocol::serviceCommandsSendTheirCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, sent);
    QVERIFY(startCutter());
    executeCommand("unknownCommand");
    executeCommand(command);
    QVERIFY(QTest::qWaitFor([&] { return m_commands.join(';') == sent; }, waitMs));
    QCOMPARE(m_status.value("cutterStatus").toString(), QString("Idle"));
}

void TestVelaCutterProtocol::disabledServiceWaitsUntilEnabled()
{
    QVERIFY(startCutter());
    executeCommand("disableService");
    QVERIFY(waitForState("WaitForService"));
    QVERIFY(!m_status.contains("cutterFirmware"));
    QVERIFY(!m_status.contains("events"));
    QTest::qWait(600);
    QVERIFY(!m_commands.contains("HAHN"));
    executeCommand("enableService");
    QVERIFY(waitForState("WaitForConnection"));
    QVERIFY(waitForCommand("HAHN"));
}

void TestVelaCutterProtocol::firstScanStartsScanner()
{
    QVERIFY(startCutter());
    executeCommand("scanNorth");
    executeCommand("scanWest");
    QVERIFY(QTest::qWaitFor([&] { return m_commands.size() >= 8; }, waitMs));
    QCOMPARE(m_commands.join(';'), QString("GD;MZ;;SMN;PMSY=1;;SMW;PMSX=1"));
}

void TestVelaCutterProtocol::scanCollectsBlocks()
{
    QVERIFY(startCutter());
    reply("SMN0000:0A0B;SMN0001:0C0D;SMN=OK");
    QVERIFY(QTest::qWaitFor([&] { return m_status.value("cutterScan") == "0A0B0C0D"; }, waitMs));
    reply("SMS0000:FF;SMS=OK");
    QVERIFY(QTest::qWaitFor([&] { return m_status.value("cutterScan") == "FF"; }, waitMs));
}

void TestVelaCutterProtocol::marksGiveAngleAndMarkStatus()
{
    QVERIFY(startCutter());
    QVERIFY(bringSheetToMarks());
    QCOMPARE(m_status.value("cutterPaperEdges").toString(), QString("10,20"));
    QCOMPARE(m_printer->cuts.loadAcquire(), 1);
    reply("MARK:100,200,300,400,1300,410");
    QVERIFY(QTest::qWaitFor([&] { return m_status.contains("cutterPaperMarks"); }, waitMs));
    QCOMPARE(m_status.value("cutterPaperMarks").toString(), QString("100,200,400,410"));
    QCOMPARE(m_status.value("cutterPaperAngle").toString(), QString("0.57294"));
}

void TestVelaCutterProtocol::cuttingKeepsTenCommandsInFlight()
{
    QPainterPath line;
    line.moveTo(400, 300);
    line.lineTo(400, 500);
    QVERIFY(startCutter());
    m_cutter->setCutPath(KAV_StickerCutPath(line));
    QVERIFY(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:500,300,400,200,1400,200");
    QVERIFY(waitForCommand("PU"));
    QCOMPARE(m_commands, QStringList{"PU"});
    reply("PU=OK");
    QVERIFY(QTest::qWaitFor([&] { return m_commands.size() >= 12; }, waitMs));
    QTest::qWait(300);
    QCOMPARE(m_commands.size(), 12);
    QCOMPARE(m_commands.mid(1, 9), (QStringList{"PWM=220", "", "PU", "MV1303,245", "PD", "MV503,245",
                                                 "MV503,297", "PU", "PWM=220"}));
    // Acknowledge one command at a time; the driver never has more than ten unanswered.
    const auto sentCommands = [&] { return int(m_commands.size() - m_commands.count(QString())); };
    int acknowledged = 1;
    while (!m_commands.contains("EJECT")) {
        const int outstanding = sentCommands() - acknowledged;
        QVERIFY(outstanding <= VelaCutter::maxInFlight);
        if (outstanding == 0) {
            QVERIFY(QTest::qWaitFor([&] { return sentCommands() > acknowledged || m_commands.contains("EJECT"); },
                                    waitMs));
            continue;
        }
        const int sent = sentCommands();
        reply("OK");
        ++acknowledged;
        [[maybe_unused]] const bool answered =
            QTest::qWaitFor([&] { return sentCommands() > sent || m_commands.contains("EJECT"); }, 300);
    }
    QCOMPARE(sentCommands() - 1, acknowledged);
    QVERIFY(m_commands.at(m_commands.size() - 2) == "PU");
    reply("EJECT=OK");
    QVERIFY(waitForState("Idle"));
}

void TestVelaCutterProtocol::resolutionIsSinglePrecision()
{
    QVERIFY(startCutter(true, eepromImage(0, 0, 1009, 1000)));
    QVERIFY(cutSheetUpToFirstMove());
    // a = int(500 - 200 * 1.009) = 298, markX = int(3 * 1.009 + 298) = 301; int(1.009f * 1000) = 1008
    QCOMPARE(m_commands.at(4), QString("MV1309,245"));
}

void TestVelaCutterProtocol::sheetWithoutMarksIsEjected()
{
    QVERIFY(startCutter());
    QVERIFY(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:ERR:NOTFOUND");
    QVERIFY(waitForCommand("EJECT"));
    QVERIFY(!m_commands.contains("PU"));
    reply("EJECT=OK");
    QVERIFY(waitForState("Idle"));
}

void TestVelaCutterProtocol::calibrationChangesNextCut()
{
    QVERIFY(startCutter());
    executeCommand("calibrate");
    QVERIFY(QTest::qWaitFor([&] { return m_printer->prints.loadAcquire() == 1; }, waitMs));
    QVERIFY(bringSheetToMarks());
    m_commands.clear();
    reply("MARK:500,300,400,200,1400,200");
    QVERIFY(waitForCommand("CAL"));
    QCOMPARE(m_commands, (QStringList{"PU", "MV10500,6300", "PWM=220", "CAL"}));
    reply("PU=OK;MV=OK;CAL=12,-7");
    QVERIFY(waitForCommand("EJECT"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("12, -7"));
    reply("EJECT=OK");
    QVERIFY(waitForState("Idle"));

    QVERIFY(cutSheetUpToFirstMove());
    QCOMPARE(m_commands.at(4), QString("MV1315,238"));
}

void TestVelaCutterProtocol::shortCalibrationReplyEjects()
{
    QVERIFY(startCutter());
    executeCommand("calibrate");
    QVERIFY(bringSheetToMarks());
    reply("MARK:500,300,400,200,1400,200");
    QVERIFY(waitForCommand("CAL"));
    reply("CAL=12");
    QVERIFY(waitForCommand("EJECT"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("0, 0"));
}

VELA_TEST_MAIN(TestVelaCutterProtocol)
#include "tst_velacutterprotocol.moc"
