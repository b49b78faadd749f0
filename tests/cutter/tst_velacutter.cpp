// The Vela driver with the real DNP printer driver against vela-hwsim's printer and Vela cutter.
#include "KAV_StickerCutPath.h"
#include "VelaCutter.h"
#include "VelaPrinter_DNP.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QThread>

namespace {

constexpr quint32 printerId = 0x14528b01;
constexpr quint32 cutterId = 0xf1e75c04;
constexpr int stateTimeoutMs = 20000;
constexpr int sheetTimeoutMs = 60000;

KAV_StickerCutPath stickerPath()
{
    QPainterPath path;
    path.addEllipse(QRectF(300, 200, 500, 600));
    path.addRoundedRect(QRectF(1000, 250, 600, 700), 80, 80);
    return KAV_StickerCutPath(path);
}

QImage stickerPicture()
{
    QImage picture(VelaPrinter::printSize(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(320, 220, 460, 560), QColor(40, 90, 160));
    painter.fillRect(QRect(1020, 270, 560, 660), QColor(230, 190, 40));
    return picture;
}

} // namespace

class TestVelaCutter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpReadsIdentityAndEvents();
    void cutsSheetOnPrintedLine();
    void calibrationCorrectsKnifeOffset();
    void faultsEndTheSheet_data();
    void faultsEndTheSheet();
    void sensorFaultsGoToServiceModeAndBack_data();
    void sensorFaultsGoToServiceModeAndBack();
    void unpluggedCutterReconnects();

private:
    void startRig(const QStringList& simulatorArguments);
    void waitForState(const QString& state, int timeoutMs = stateTimeoutMs);
    bool printSheet();
    void printAndCut(int sheet, QJsonObject& report);
    void executeCommand(const QString& command);

    VelaTestSimulator* m_simulator = nullptr;
    QThread* m_printerThread = nullptr;
    QThread* m_cutterThread = nullptr;
    VelaPrinter_DNP* m_printer = nullptr;
    VelaCutter* m_cutter = nullptr;
    QVariantMap m_status;
    QStringList m_states;   // entered since the last waitForState
    QStringList m_history;  // every state entered
    QString m_lastState;
};

void TestVelaCutter::init()
{
    VelaSettings::instance()->setStickerDrawCutPath(true);
    m_status.clear();
    m_states.clear();
    m_history.clear();
    m_lastState.clear();
}

void TestVelaCutter::cleanup()
{
    for (QThread* thread : {m_cutterThread, m_printerThread}) {
        if (!thread)
            continue;
        thread->requestInterruption();
        thread->quit();
        thread->wait();
    }
    // Status reports still queued from the driver that has gone must not reach the next test.
    QCoreApplication::sendPostedEvents();
    delete m_cutterThread;
    delete m_printerThread;
    delete m_simulator;
    m_cutter = nullptr;
    m_printer = nullptr;
    m_cutterThread = nullptr;
    m_printerThread = nullptr;
    m_simulator = nullptr;
}

void TestVelaCutter::startRig(const QStringList& simulatorArguments)
{
    m_simulator = new VelaTestSimulator;
    VelaTestSimulator::Options options;
    options.extraArguments = QStringList{"--cutter", "vela"} + simulatorArguments;
    QVERIFY(m_simulator->start(options.timeScaled()));
    m_printerThread = new QThread;
    m_printerThread->setObjectName("PrinterThread");
    m_cutterThread = new QThread;
    m_cutterThread->setObjectName("CutterThread");
    m_printer = new VelaPrinter_DNP(printerId);
    m_cutter = new VelaCutter(cutterId);
    m_cutter->setPrinter(m_printer);
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted);
    connect(m_cutter, &VelaDevice::statusChanged, this, [this](const QVariantMap& status) {
        m_status = status;
        const QString state = status.value("cutterStatus").toString();
        if (!state.isEmpty() && m_lastState != state) {
            m_states << state;
            m_history << state;
        }
        m_lastState = state;
    });
    m_printer->moveToThread(m_printerThread);
    m_cutter->moveToThread(m_cutterThread);
    // Each driver ends in its own thread, once its loop has returned.
    connect(m_printerThread, &QThread::finished, m_printer, &QObject::deleteLater);
    connect(m_cutterThread, &QThread::finished, m_cutter, &QObject::deleteLater);
    m_printerThread->start();
    m_cutterThread->start();
    QMetaObject::invokeMethod(m_cutter, "mainLoop", Qt::QueuedConnection);
    QTRY_VERIFY2_WITH_TIMEOUT(m_states.contains("Idle"), qPrintable(m_simulator->log()), stateTimeoutMs);
    m_states.erase(m_states.begin(), m_states.begin() + m_states.indexOf("Idle") + 1);
}

// Waits until the driver has entered state since the last state waited for.
void TestVelaCutter::waitForState(const QString& state, int timeoutMs)
{
    QTRY_VERIFY2_WITH_TIMEOUT(m_states.contains(state), qPrintable(state), timeoutMs);
    m_states.erase(m_states.begin(), m_states.begin() + m_states.indexOf(state) + 1);
}

void TestVelaCutter::executeCommand(const QString& command)
{
    QMetaObject::invokeMethod(m_cutter, [this, command] { emit m_cutter->executeCommand(command); },
                              Qt::QueuedConnection);
}

bool TestVelaCutter::printSheet()
{
    const KAV_StickerCutPath path = stickerPath();
    const QImage prepared = VelaPrinter::prepareImage(stickerPicture(), path, -1);
    m_cutter->setCutPath(path);
    bool printed = false;
    QMetaObject::invokeMethod(m_printer, "printImage", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, printed),
                              Q_ARG(QImage, prepared));
    return printed;
}

void TestVelaCutter::printAndCut(int sheet, QJsonObject& report)
{
    QVERIFY(printSheet());
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(m_simulator->cutReportFile(sheet)), qPrintable(m_simulator->log()),
                              sheetTimeoutMs);
    report = m_simulator->cutReport(sheet);
}

void TestVelaCutter::startUpReadsIdentityAndEvents()
{
    VELA_STEP(startRig({}));
    QCOMPARE(m_status.value("cutterType").toString(), QString("KORVEN Vela"));
    QCOMPARE(m_status.value("cutterFirmware").toString(), QString("VelaSim 2.4.1"));
    QCOMPARE(m_status.value("cutterSerial").toString(), QString("VS-4711-C"));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("-150, 84"));
    QCOMPARE(m_status.value("cutterResolution").toString(), QString("3600x3600 dpi"));
    QCOMPARE(m_status.value("cutterEEPROM").toString().size(), 128);
    const QVariantList events = m_status.value("events").toList();
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.first().toMap().value("num").toInt(), 3);
    QVERIFY(!events.first().toMap().contains("par"));
    const QStringList startUp{"WaitForConnection", "GotConnection", "InitCutter", "GetFirmwareVersion",
                              "GetEEPROM", "SetDateTime", "ReadEvents", "Idle"};
    QCOMPARE(m_history.mid(m_history.indexOf("WaitForConnection")), startUp);
}

void TestVelaCutter::cutsSheetOnPrintedLine()
{
    VELA_STEP(startRig({"--seed", "11"}));
    for (int sheet = 1; sheet <= 2; ++sheet) {
        QJsonObject report;
        VELA_STEP(printAndCut(sheet, report));
        QVERIFY2(!report.isEmpty(), qPrintable(m_simulator->log()));
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= 3.0,
                 qPrintable(QJsonDocument(report).toJson()));
        QVERIFY(report.value("maxDeviationPixels").toDouble() >= 0);
        QVERIFY(report.value("lineCoverage").toDouble() > 0.95);
        QCOMPARE(report.value("noseStrokes").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_status.value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);
    }
    const QStringList sheetStates{"WaitForPrint", "WaitForPushPaper", "WaitForCutPaper", "CutPaper", "FlipPaper",
                                  "FeedPaper", "FindPaperEdges", "FindMarks", "Cutting", "Eject", "Idle"};
    QCOMPARE(m_history.mid(m_history.indexOf("WaitForPrint"), sheetStates.size()), sheetStates);
    QVERIFY(m_status.value("cutterPaperMarks").toString().split(',').size() == 4);
}

void TestVelaCutter::calibrationCorrectsKnifeOffset()
{
    VELA_STEP(startRig({"--knife-error", "96,-72"}));
    QCOMPARE(m_status.value("cutterKnifeOffset").toString(), QString("-54, 12"));
    QJsonObject before;
    VELA_STEP(printAndCut(1, before));
    QVERIFY(before.value("maxDeviationPixels").toDouble() > 6.0);
    QTRY_COMPARE_WITH_TIMEOUT(m_status.value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);

    executeCommand("calibrate");
    QTRY_COMPARE_WITH_TIMEOUT(m_status.value("cutterKnifeOffset"), QVariant("-150, 84"), sheetTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_status.value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);
    QVERIFY(!m_status.contains("calibrationMode"));

    QJsonObject after;
    VELA_STEP(printAndCut(3, after));
    QVERIFY2(after.value("maxDeviationPixels").toDouble() <= 3.0, qPrintable(QJsonDocument(after).toJson()));
}

void TestVelaCutter::faultsEndTheSheet_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("notEntered");
    QTest::addColumn<bool>("sheetReported");
    QTest::newRow("marks not found") << "marks" << QStringList{"FindMarks", "Eject", "Idle"} << "Cutting" << true;
    QTest::newRow("edges not found") << "edges" << QStringList{"FindPaperEdges", "Eject", "Idle"} << "FindMarks"
                                     << true;
    QTest::newRow("feed failure") << "feed" << QStringList{"FeedPaper", "Eject", "Idle"} << "FindPaperEdges"
                                  << false;
    QTest::newRow("unplugged mid-sheet") << "unplug-mid-sheet 500"
                                         << QStringList{"Cutting", "CommunicationError", "WaitForConnection",
                                                        "InitCutter", "Idle"}
                                         << "Eject" << false;
}

void TestVelaCutter::faultsEndTheSheet()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, states);
    QFETCH(QString, notEntered);
    QFETCH(bool, sheetReported);
    VELA_STEP(startRig({}));
    QVERIFY(m_simulator->inject("cutter fault " + fault));
    QVERIFY(printSheet());
    for (const QString& state : states) {
        if (state == "CommunicationError") {
            // The simulator pulls the plug once the knife is down, and a link whose device has
            // gone notices it at its next write.
            QTRY_VERIFY_WITH_TIMEOUT(m_simulator->command("cutter state").join(' ').contains("plugged no"),
                                     sheetTimeoutMs);
            executeCommand("motorsOff");
        }
        VELA_STEP(waitForState(state, sheetTimeoutMs));
    }
    QVERIFY(!m_history.contains(notEntered));
    // The simulator writes a sheet's report before it answers "EJECT;" and drops a sheet that it
    // loses: once the driver is back in Idle, the report is there or never comes.
    const QJsonObject report = m_simulator->cutReport(1);
    QCOMPARE(!report.isEmpty(), sheetReported);
    if (sheetReported)
        QCOMPARE(report.value("knifeDownStrokes").toInt(), 0);
}

void TestVelaCutter::sensorFaultsGoToServiceModeAndBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("lid open") << "lid-open";
    QTest::newRow("power failure") << "power-fail";
}

void TestVelaCutter::sensorFaultsGoToServiceModeAndBack()
{
    QFETCH(QString, fault);
    VELA_STEP(startRig({}));
    QVERIFY(m_simulator->inject("cutter fault " + fault));
    VELA_STEP(waitForState("ServiceMode"));
    QVERIFY(m_simulator->inject("cutter clear"));
    VELA_STEP(waitForState("Idle"));
}

void TestVelaCutter::unpluggedCutterReconnects()
{
    VELA_STEP(startRig({}));
    QVERIFY(m_simulator->inject("cutter unplug"));
    // An idle link notices the loss at its next write.
    executeCommand("motorsOff");
    VELA_STEP(waitForState("CommunicationError"));
    VELA_STEP(waitForState("WaitForConnection"));
    QVERIFY(m_simulator->inject("cutter plug"));
    VELA_STEP(waitForState("InitCutter"));
    VELA_STEP(waitForState("Idle"));
    QCOMPARE(m_status.value("cutterSerial").toString(), QString("VS-4711-C"));
}

VELA_TEST_MAIN_SCALED(TestVelaCutter)
#include "tst_velacutter.moc"
