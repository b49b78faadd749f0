// The Vela driver with the real DNP printer driver against vela-hwsim's printer and Vela cutter.
#include "KAV_StickerCutPath.h"
#include "LogCapture.h"
#include "VelaCutter.h"
#include "VelaCutterRig.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>

#include <memory>

namespace {

constexpr int stateTimeoutMs = VelaCutterRig::stateTimeoutMs;
constexpr int sheetTimeoutMs = VelaCutterRig::sheetTimeoutMs;

KAV_StickerCutPath stickerPath()
{
    QPainterPath path;
    path.addEllipse(QRectF(300, 200, 500, 600));
    path.addRoundedRect(QRectF(1000, 250, 600, 700), 80, 80);
    return KAV_StickerCutPath(path);
}

// Another outline, nowhere near the first one's line.
KAV_StickerCutPath otherPath()
{
    QPainterPath path;
    path.addRect(QRectF(250, 650, 1300, 400));
    return KAV_StickerCutPath(path);
}

// The knife went all along the sheet's printed line (a sheet cut with another's outline misses it).
bool cutOnItsLine(const QJsonObject& report)
{
    const bool onLine =
        report.value("lineCoverage").toDouble() > 0.95 && report.value("p95DeviationPixels").toDouble() <= 3.0;
    if (!onLine)
        qWarning("%s", QJsonDocument(report).toJson().constData());
    return onLine;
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
    void cutsSheetOnPrintedLine_data();
    void cutsSheetOnPrintedLine();
    void routineRepliesAndKnifeMovesStayOutOfTheWarnings();
    void lateAnnouncementsTakeNoSheetTwice();
    void overlappedSheetsKeepTheirOwnOutlines_data();
    void overlappedSheetsKeepTheirOwnOutlines();
    void calibrationCorrectsKnifeOffset();
    void faultsEndTheSheet_data();
    void faultsEndTheSheet();
    void sensorFaultsGoToServiceModeAndBack_data();
    void sensorFaultsGoToServiceModeAndBack();
    void unpluggedCutterReconnects();

private:
    void startRig(const QStringList& simulatorArguments);
    bool printSheet();
    void printAndCut(int sheet, QJsonObject& report);

    std::unique_ptr<VelaCutterRig> m_rig;
};

void TestVelaCutter::init()
{
    VelaSettings::instance()->setStickerDrawCutPath(true);
}

void TestVelaCutter::cleanup()
{
    m_rig.reset();
}

void TestVelaCutter::startRig(const QStringList& simulatorArguments)
{
    m_rig = std::make_unique<VelaCutterRig>();
    m_rig->start(simulatorArguments);
}

bool TestVelaCutter::printSheet()
{
    const KAV_StickerCutPath path = stickerPath();
    return m_rig->printSheet(VelaPrinter::prepareImage(stickerPicture(), path, -1), path);
}

void TestVelaCutter::printAndCut(int sheet, QJsonObject& report)
{
    const KAV_StickerCutPath path = stickerPath();
    m_rig->printAndCut(VelaPrinter::prepareImage(stickerPicture(), path, -1), path, sheet, report);
}

void TestVelaCutter::startUpReadsIdentityAndEvents()
{
    VELA_STEP(startRig({}));
    QCOMPARE(m_rig->status().value("cutterType").toString(), QString("KORVEN Vela"));
    QCOMPARE(m_rig->status().value("cutterFirmware").toString(), QString("VelaSim 2.4.1"));
    QCOMPARE(m_rig->status().value("cutterSerial").toString(), QString("VS-4711-C"));
    QCOMPARE(m_rig->status().value("cutterKnifeOffset").toString(), QString("-150, 84"));
    QCOMPARE(m_rig->status().value("cutterResolution").toString(), QString("3600x3600 dpi"));
    QCOMPARE(m_rig->status().value("cutterEEPROM").toString().size(), 128);
    const QVariantList events = m_rig->status().value("events").toList();
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.first().toMap().value("num").toInt(), 3);
    QVERIFY(!events.first().toMap().contains("par"));
    // The start-up ends with ejecting whatever sheet the unit may still hold and reading its log
    // again, which tells whether the unit had cut that sheet out.
    const QStringList startUp{"WaitForConnection", "GotConnection", "InitCutter", "GetFirmwareVersion", "GetEEPROM",
                              "SetDateTime",       "ReadEvents",    "Eject",      "ReadEvents",         "Idle"};
    QCOMPARE(m_rig->history().mid(m_rig->history().indexOf("WaitForConnection")), startUp);
}

void TestVelaCutter::cutsSheetOnPrintedLine_data()
{
    QTest::addColumn<QStringList>("simulatorArguments");
    QTest::newRow("printer cuts at once") << QStringList{"--seed", "11"};
    // The sheet reaches the unit only when the printer's knife is through: turned before then, it
    // would be searched for its marks on the wrong side.
    QTest::newRow("printer cuts slower than the driver's first look")
        << QStringList{"--seed", "11", "--cut-time", QString::number(3 * VelaCutter::timing().cutMs)};
}

void TestVelaCutter::cutsSheetOnPrintedLine()
{
    QFETCH(QStringList, simulatorArguments);
    VELA_STEP(startRig(simulatorArguments));
    for (int sheet = 1; sheet <= 2; ++sheet) {
        QJsonObject report;
        VELA_STEP(printAndCut(sheet, report));
        QVERIFY2(!report.isEmpty(), qPrintable(m_rig->simulator().log()));
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= 3.0, qPrintable(QJsonDocument(report).toJson()));
        QVERIFY(report.value("maxDeviationPixels").toDouble() >= 0);
        QVERIFY(report.value("lineCoverage").toDouble() > 0.95);
        QCOMPARE(report.value("noseStrokes").toInt(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->status().value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);
    }
    const QStringList sheetStates{"WaitForPrint", "WaitForPushPaper", "WaitForCutPaper", "CutPaper", "FlipPaper",
                                  "FeedPaper",    "FindPaperEdges",   "FindMarks",       "Cutting",  "Eject",
                                  "Idle"};
    QCOMPARE(m_rig->history().mid(m_rig->history().indexOf("WaitForPrint"), sheetStates.size()), sheetStates);
    QVERIFY(m_rig->status().value("cutterPaperMarks").toString().split(',').size() == 4);
}

void TestVelaCutter::calibrationCorrectsKnifeOffset()
{
    VELA_STEP(startRig({"--knife-error", "96,-72"}));
    QCOMPARE(m_rig->status().value("cutterKnifeOffset").toString(), QString("-54, 12"));
    QJsonObject before;
    VELA_STEP(printAndCut(1, before));
    QVERIFY(before.value("maxDeviationPixels").toDouble() > 6.0);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->status().value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);

    m_rig->executeCommand("calibrate");
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->status().value("cutterKnifeOffset"), QVariant("-150, 84"), sheetTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->status().value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);
    QVERIFY(!m_rig->status().contains("calibrationMode"));

    QJsonObject after;
    VELA_STEP(printAndCut(3, after));
    QVERIFY2(after.value("maxDeviationPixels").toDouble() <= 3.0, qPrintable(QJsonDocument(after).toJson()));
}

// The idle watch may see the printing sheet as the printer's own announcement comes: the sheet is
// taken over once and cut, not taken again and ejected as a stray.
void TestVelaCutter::routineRepliesAndKnifeMovesStayOutOfTheWarnings()
{
    VELA_STEP(startRig({}));
    // As an installation that wants the polling lines turns them on.
    QLoggingCategory::setFilterRules(QStringLiteral("vela.cutter.poll.debug=true"));
    LogCapture log;
    QJsonObject report;
    VELA_STEP(printAndCut(1, report));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->status().value("cutterStatus"), QVariant("Idle"), stateTimeoutMs);
    QVERIFY(log.waitFor(QtDebugMsg, "stateIdle: 'OFF=OK'"));
    QLoggingCategory::setFilterRules(QString());
    for (const char* reply : {"stateCutPaper: 'HOLD=OK'", "stateCutPaper: 'GP=OK'", "stateFlipPaper: 'FLIP=OK'",
                              "stateFeedPaper: 'FEED=OK'", "stateIdle: 'OFF=OK'", "stateFindPaperEdges: 'EDGE:"})
        QVERIFY2(log.count(QtDebugMsg, "vela.cutter", reply) >= 1, reply);
    QCOMPARE(log.count(QtWarningMsg, "=OK'"), 0);
    QCOMPARE(log.count(QtWarningMsg, "'EDGE:"), 0);
    QVERIFY(log.count(QtDebugMsg, "vela.cutter.poll", "AbstractCutter::sendCommand('MV") > 10);
    QVERIFY(log.count(QtDebugMsg, "vela.cutter.poll", "stateCutting: ") > 10);
    QCOMPARE(log.count(QtDebugMsg, "vela.cutter", "AbstractCutter::sendCommand('MV"), 0);
    QCOMPARE(log.count(QtDebugMsg, "vela.cutter", "stateCutting: "), 0);
}

void TestVelaCutter::lateAnnouncementsTakeNoSheetTwice()
{
    VELA_STEP(startRig({}));
    QVERIFY(printSheet());
    m_rig->announceHeldSheet();
    m_rig->announceHeldSheet();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_rig->simulator().cutReportFile(1)), VelaCutterRig::sheetTimeoutMs);
    QVERIFY(m_rig->simulator().cutReport(1).value("knifeDownStrokes").toInt() > 0);
}

void TestVelaCutter::overlappedSheetsKeepTheirOwnOutlines_data()
{
    QTest::addColumn<QStringList>("faults"); // simulator commands before the first print
    QTest::addColumn<QStringList>("events");
    QTest::newRow("both cut") << QStringList() << QStringList{"1 handed over", "1 cut", "2 handed over", "2 cut"};
    // The first sheet's outline leaves with it; the second, printed meanwhile, is cut along its own.
    QTest::newRow("first lost while the second prints")
        << QStringList{"cutter at cutting:1 fault lid-open"}
        << QStringList{"1 handed over", "1 lost", "2 handed over", "2 cut"};
}

// The second sheet prints once the first is handed over, while the first is still cut; each is cut
// along the outline announced with it.
void TestVelaCutter::overlappedSheetsKeepTheirOwnOutlines()
{
    QFETCH(QStringList, faults);
    QFETCH(QStringList, events);
    VELA_STEP(startRig({}));
    for (const QString& fault : faults)
        QVERIFY(m_rig->simulator().inject(fault));
    const KAV_StickerCutPath first = stickerPath();
    const KAV_StickerCutPath second = otherPath();
    QVERIFY(m_rig->printQueuedSheet(1, VelaPrinter::prepareImage(stickerPicture(), first, -1), first));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->sheetEvents().contains("1 handed over"), sheetTimeoutMs);
    QVERIFY(m_rig->printQueuedSheet(2, VelaPrinter::prepareImage(stickerPicture(), second, -1), second));
    if (!faults.isEmpty()) {
        VELA_STEP(m_rig->waitForState("ServiceMode", sheetTimeoutMs));
        QVERIFY(m_rig->simulator().inject("cutter clear"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->sheetEvents(), events, sheetTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_rig->simulator().cutReportFile(2)), sheetTimeoutMs);
    QVERIFY(cutOnItsLine(m_rig->simulator().cutReport(2)));
    if (faults.isEmpty())
        QVERIFY(cutOnItsLine(m_rig->simulator().cutReport(1)));
}

void TestVelaCutter::faultsEndTheSheet_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("notEntered");
    QTest::addColumn<bool>("sheetReported");
    QTest::addColumn<int>("knifeDownStrokes");
    QTest::newRow("marks not found") << "marks" << QStringList{"FindMarks", "Eject", "Idle"} << "Cutting" << true << 0;
    QTest::newRow("edges not found") << "edges" << QStringList{"FindPaperEdges", "Eject", "Idle"} << "FindMarks" << true
                                     << 0;
    QTest::newRow("feed failure") << "feed" << QStringList{"FeedPaper", "Eject", "Idle"} << "FindPaperEdges" << false
                                  << 0;
    // The sheet stays in the unit while it is unplugged; the start-up once it is back ejects it.
    QTest::newRow("unplugged mid-sheet")
        << "unplug-mid-sheet 500"
        << QStringList{"Cutting", "CommunicationError", "WaitForConnection", "InitCutter", "Eject", "Idle"}
        << "Calibration" << true << 1;
}

void TestVelaCutter::faultsEndTheSheet()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, states);
    QFETCH(QString, notEntered);
    QFETCH(bool, sheetReported);
    QFETCH(int, knifeDownStrokes);
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter fault " + fault));
    QVERIFY(printSheet());
    // The simulator pulls the plug once the knife is down; the link's reader sees the hang-up.
    for (const QString& state : states)
        VELA_STEP(m_rig->waitForState(state, sheetTimeoutMs));
    QVERIFY(!m_rig->history().contains(notEntered));
    // The simulator writes a sheet's report before it answers "EJECT;" and drops a sheet that it
    // loses: once the driver is back in Idle, the report is there or never comes.
    const QJsonObject report = m_rig->simulator().cutReport(1);
    QCOMPARE(!report.isEmpty(), sheetReported);
    if (sheetReported)
        QCOMPARE(report.value("knifeDownStrokes").toInt(), knifeDownStrokes);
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
    QVERIFY(m_rig->simulator().inject("cutter fault " + fault));
    VELA_STEP(m_rig->waitForState("ServiceMode"));
    QVERIFY(m_rig->simulator().inject("cutter clear"));
    VELA_STEP(m_rig->waitForState("Idle"));
}

void TestVelaCutter::unpluggedCutterReconnects()
{
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter unplug"));
    // An idle link notices the loss by itself: its reader sees the hang-up.
    VELA_STEP(m_rig->waitForState("CommunicationError"));
    VELA_STEP(m_rig->waitForState("WaitForConnection"));
    QVERIFY(m_rig->simulator().inject("cutter plug"));
    VELA_STEP(m_rig->waitForState("InitCutter"));
    VELA_STEP(m_rig->waitForState("Idle"));
    QCOMPARE(m_rig->status().value("cutterSerial").toString(), QString("VS-4711-C"));
}

VELA_TEST_MAIN_SCALED(TestVelaCutter)
#include "tst_velacutter.moc"
