// The Orla driver with the real DNP printer driver against vela-hwsim's printer and Orla cutter.
#include "AbstractCutter.h"
#include "KAV_StickerCutPath.h"
#include "VelaCutterRig.h"
#include "VelaCutterTimings.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>

#include <memory>

namespace {

constexpr int sheetTimeoutMs = VelaCutterRig::sheetTimeoutMs;
constexpr double boundPixels = 6.0;

KAV_StickerCutPath stickerPath()
{
    QPainterPath path;
    path.addEllipse(QRectF(300, 200, 500, 600));
    path.addRoundedRect(QRectF(1000, 250, 700, 800), 80, 80);
    return KAV_StickerCutPath(path);
}

QImage stickerPicture()
{
    QImage picture(VelaPrinter::printSize(), QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.fillRect(QRect(320, 220, 460, 560), QColor(40, 90, 160));
    painter.fillRect(QRect(1020, 270, 660, 760), QColor(230, 190, 40));
    return picture;
}

// Another outline, nowhere near the first one's line.
KAV_StickerCutPath otherPath()
{
    QPainterPath path;
    path.addRoundedRect(QRectF(250, 650, 1300, 400), 60, 60);
    return KAV_StickerCutPath(path);
}

KAV_StickerCutPath calibrationPath()
{
    KAV_StickerCutPath path;
    path.appendSVG(":/calibration/calibration.svg");
    return path;
}

QString describe(const QJsonObject& report)
{
    return QString("sheet %1 turned %2 degrees: max %3 px, mean %4 px, coverage %5")
        .arg(report.value("sheet").toInt())
        .arg(report.value("placementAngleDegrees").toDouble())
        .arg(report.value("maxDeviationPixels").toDouble())
        .arg(report.value("meanDeviationPixels").toDouble())
        .arg(report.value("lineCoverage").toDouble());
}

// "scale 880,881" and "knife-config -691,309" out of the simulator's state line.
QPoint statePair(const QString& state, const QString& key)
{
    const QRegularExpressionMatch match = QRegularExpression(key + " (-?\\d+),(-?\\d+)").match(state);
    return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-99999, -99999);
}

} // namespace

class TestOrlaCutter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpReadsFirmwareConfigurationAndScale();
    void cutsSheetsOnPrintedLine_data();
    void cutsSheetsOnPrintedLine();
    void overlappedSheetsKeepTheirOwnOutlines();
    void calibrationSheetCorrectsScaleAndKnife();
    void faultsEndTheSheet_data();
    void faultsEndTheSheet();
    void openLidHoldsTheSheetUntilClosed();
    void unpluggedCutterReconnects();
    void silentCutterCountsAsLostLink();

private:
    void startRig(const QStringList& simulatorArguments);
    bool printSheet(const QImage& picture, const KAV_StickerCutPath& path);
    QJsonObject printAndCut(int sheet);
    QString simulatorState();

    std::unique_ptr<VelaCutterRig> m_rig;
};

void TestOrlaCutter::initTestCase()
{
    // Every command of a sheet is a debug line; QT_LOGGING_RULES="vela.cutter.debug=true" shows them.
    QLoggingCategory::setFilterRules("vela.cutter.debug=false");
    VelaSettings::instance()->setHardwareSetup("Orla_CX");
    VelaCutterTimings::orlaAgainstSimulator();
}

void TestOrlaCutter::init()
{
    VelaSettings::instance()->setStickerDrawCutPath(true);
}

void TestOrlaCutter::cleanup()
{
    if (QTest::currentTestFailed() && m_rig)
        qWarning("simulator log: %s", qPrintable(m_rig->simulator().log()));
    m_rig.reset();
}

void TestOrlaCutter::startRig(const QStringList& simulatorArguments)
{
    m_rig = std::make_unique<VelaCutterRig>(VelaCutterRig::Setup::orla());
    m_rig->start(simulatorArguments);
}

bool TestOrlaCutter::printSheet(const QImage& picture, const KAV_StickerCutPath& path)
{
    return m_rig->printSheet(VelaPrinter::prepareImage(picture, path, -1), path);
}

QJsonObject TestOrlaCutter::printAndCut(int sheet)
{
    return printSheet(stickerPicture(), stickerPath()) ? m_rig->simulator().cutReport(sheet, sheetTimeoutMs)
                                                       : QJsonObject();
}

QString TestOrlaCutter::simulatorState()
{
    return m_rig->simulator().command("cutter state").join(' ');
}

void TestOrlaCutter::startUpReadsFirmwareConfigurationAndScale()
{
    VELA_STEP(startRig({"--knife-error", "5,-7"}));
    QCOMPARE(m_rig->status().value("cutterType").toString(), QString("KORVEN Orla"));
    QCOMPARE(m_rig->status().value("cutterFirmware").toString(), QString("OrlaSim 1.7.3"));
    QCOMPARE(m_rig->status().value("cutterSerial").toInt(), 104711);
    QCOMPARE(m_rig->status().value("cutterForce").toInt(), 180);
    QCOMPARE(m_rig->status().value("cutterScale").toString(), QString("1000,1000"));
    // Knife offset -687, 301 at bytes 12 to 15.
    QCOMPARE(m_rig->status().value("cutterEEPROM").toString(), QString("4f52079901000160002d000051fd2d01"));
    // A sheet the cutter may still hold from before goes out first.
    QCOMPARE(m_rig->history(), (QStringList{"WaitForConnection", "ReadFirmware", "Eject", "Idle"}));
}

void TestOrlaCutter::cutsSheetsOnPrintedLine_data()
{
    QTest::addColumn<QStringList>("placements");
    QTest::newRow("turned +1 and -1 degree, shifted 2 mm")
        << QStringList{"cutter place 2 -2 1", "cutter place -2 2 -1"};
    QTest::newRow("placed by the seed") << QStringList{"cutter place random", "cutter place random"};
}

void TestOrlaCutter::cutsSheetsOnPrintedLine()
{
    QFETCH(QStringList, placements);
    VELA_STEP(startRig({"--seed", "11"}));
    for (int sheet = 1; sheet <= placements.size(); ++sheet) {
        QVERIFY(m_rig->simulator().inject(placements.at(sheet - 1)));
        const QJsonObject report = printAndCut(sheet);
        QVERIFY(!report.isEmpty());
        qInfo("%s", qPrintable(describe(report)));
        QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, qPrintable(describe(report)));
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= boundPixels, qPrintable(describe(report)));
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, qPrintable(describe(report)));
        VELA_STEP(m_rig->waitForState("Idle", sheetTimeoutMs));
    }
    const QStringList sheetStates{"InitializeCutter",
                                  "WaitForPushPaper",
                                  "PushPaper",
                                  "HandoverFeed",
                                  "HandoverCut",
                                  "WaitForPaperCut",
                                  "StraightenPaper",
                                  "FindMarkOriginY",
                                  "FindMarkOriginX1",
                                  "FindMarkOriginX2",
                                  "FindMarkTop1",
                                  "FindMarkTop2",
                                  "FindMarkTop3",
                                  "PrepareCutPath",
                                  "Cutting",
                                  "Eject",
                                  "Idle"};
    QStringList firstSheet = m_rig->history().mid(m_rig->history().indexOf("InitializeCutter"));
    firstSheet.removeDuplicates();
    QCOMPARE(firstSheet.mid(0, sheetStates.size()), sheetStates);
}

// As the queue prints them: the second sheet once the first is handed over, while the first is
// cut; each is cut along the outline announced with it.
void TestOrlaCutter::overlappedSheetsKeepTheirOwnOutlines()
{
    VELA_STEP(startRig({"--seed", "11"}));
    const QList<KAV_StickerCutPath> paths{stickerPath(), otherPath()};
    for (int sheet = 1; sheet <= 2; ++sheet) {
        const KAV_StickerCutPath& path = paths.at(sheet - 1);
        QVERIFY(m_rig->printQueuedSheet(sheet, VelaPrinter::prepareImage(stickerPicture(), path, -1), path));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig->sheetEvents().contains(QString("%1 handed over").arg(sheet)), sheetTimeoutMs);
    }
    for (int sheet = 1; sheet <= 2; ++sheet) {
        const QJsonObject report = m_rig->simulator().cutReport(sheet, sheetTimeoutMs);
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, qPrintable(describe(report)));
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= boundPixels, qPrintable(describe(report)));
    }
}

// A knife offset 3 mm off and axes 0.3 % long put the cut off its line; the calibration sheet,
// turned by a full degree, measures both, and the next sheet is cut on its line again.
void TestOrlaCutter::calibrationSheetCorrectsScaleAndKnife()
{
    VELA_STEP(startRig({"--knife-error", "96,-72", "--scale-error", "0.3,0.3"}));
    QVERIFY(m_rig->simulator().inject("cutter place 0 0 0"));
    const QJsonObject before = printAndCut(1);
    qInfo("before calibration: %s", qPrintable(describe(before)));
    QVERIFY2(before.value("maxDeviationPixels").toDouble() > boundPixels, qPrintable(describe(before)));
    VELA_STEP(m_rig->waitForState("Idle", sheetTimeoutMs));

    QVERIFY(m_rig->simulator().inject("cutter place 1 1 1"));
    QVERIFY(printSheet(QImage(":/calibration/calibration.png"), calibrationPath()));
    const QJsonObject calibration = m_rig->simulator().cutReport(2, sheetTimeoutMs);
    QVERIFY(calibration.value("calibration").toBool());
    VELA_STEP(m_rig->waitForState("Idle", sheetTimeoutMs));
    for (const char* state : {"ScaleCalibration", "KnifeCalibration", "KnifeCalibrationSeek", "Cutting"})
        QVERIFY2(m_rig->history().contains(state), qPrintable(state));
    const QString state = simulatorState();
    // The true fix for 0.3 % is 880; a result is a whole step, worth about four units.
    const QPoint scale = statePair(state, "scale");
    QVERIFY2(qAbs(scale.x() - 880) <= 8 && qAbs(scale.y() - 880) <= 8, qPrintable(state));
    const QPoint knife = statePair(state, "knife-config");
    QVERIFY2(qAbs(knife.x() + 692) <= 2 && qAbs(knife.y() - 308) <= 2, qPrintable(state));
    QCOMPARE(m_rig->status().value("cutterScale").toString(), QString("%1,%2").arg(scale.x()).arg(scale.y()));

    QVERIFY(m_rig->simulator().inject("cutter place -1 1 -0.5"));
    const QJsonObject after = printAndCut(3);
    qInfo("after calibration: %s", qPrintable(describe(after)));
    QVERIFY2(after.value("maxDeviationPixels").toDouble() >= 0, qPrintable(describe(after)));
    QVERIFY2(after.value("maxDeviationPixels").toDouble() <= boundPixels, qPrintable(describe(after)));
}

void TestOrlaCutter::faultsEndTheSheet_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("notEntered");
    QTest::addColumn<bool>("knifeWentDown");
    QTest::newRow("mark not found") << "fault marks" << QStringList{"FindMarkOriginY", "Eject", "Idle"}
                                    << "FindMarkOriginX1" << false;
    QTest::newRow("faint marks") << "fault faint" << QStringList{"FindMarkOriginY", "Eject", "Idle"}
                                 << "FindMarkOriginX1" << false;
    // The plug is pulled as the knife is to go down; the sheet stays in the cutter, and the
    // start-up after the link is back ejects it.
    QTest::newRow("unplugged mid-sheet")
        << "fault unplug-mid-sheet 300"
        << QStringList{"Cutting", "CommunicationError", "WaitForConnection", "ReadFirmware", "Eject", "Idle"}
        << "ScaleCalibration" << false;
}

void TestOrlaCutter::faultsEndTheSheet()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, states);
    QFETCH(QString, notEntered);
    QFETCH(bool, knifeWentDown);
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter " + fault));
    QVERIFY(printSheet(stickerPicture(), stickerPath()));
    for (const QString& state : states)
        VELA_STEP(m_rig->waitForState(state, sheetTimeoutMs));
    QVERIFY(!m_rig->history().contains(notEntered));
    const QJsonObject report = m_rig->simulator().cutReport(1, sheetTimeoutMs);
    QVERIFY(!report.isEmpty());
    QCOMPARE(report.value("knifeDownStrokes").toInt() > 0, knifeWentDown);
}

// The cutter stops with its lid open and takes up its commands when it is closed; the driver
// waits for it and the sheet is cut as if nothing had happened.
void TestOrlaCutter::openLidHoldsTheSheetUntilClosed()
{
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter fault lid-open"));
    QVERIFY(printSheet(stickerPicture(), stickerPath()));
    VELA_STEP(m_rig->waitForState("InitializeCutter", sheetTimeoutMs));
    // The printed sheet waits at the printer's exit ("cut-mode 10"); a driver that had its replies
    // would have gone on to take it long before.
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->simulator().command("printer state").join(' ').contains(" cut-mode 10 "),
                             sheetTimeoutMs);
    m_rig->catchUpWithDriver();
    QVERIFY(!m_rig->statesSinceWait().contains("WaitForPushPaper"));
    QVERIFY(m_rig->simulator().inject("cutter clear"));
    const QJsonObject report = m_rig->simulator().cutReport(1, sheetTimeoutMs);
    QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, qPrintable(describe(report)));
    QVERIFY2(report.value("maxDeviationPixels").toDouble() <= boundPixels, qPrintable(describe(report)));
    VELA_STEP(m_rig->waitForState("Idle", sheetTimeoutMs));
}

void TestOrlaCutter::unpluggedCutterReconnects()
{
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter unplug"));
    // An idle Orla writes nothing; its link's reader sees the hang-up all the same.
    VELA_STEP(m_rig->waitForState("CommunicationError"));
    VELA_STEP(m_rig->waitForState("WaitForConnection"));
    QVERIFY(m_rig->simulator().inject("cutter plug"));
    VELA_STEP(m_rig->waitForState("ReadFirmware"));
    VELA_STEP(m_rig->waitForState("Idle"));
    QCOMPARE(m_rig->status().value("cutterSerial").toInt(), 104711);
}

// A cutter that stops answering holds nothing up for longer than the reply's bound: the link
// counts as lost, and the driver is back once the cutter speaks again.
void TestOrlaCutter::silentCutterCountsAsLostLink()
{
    AbstractCutter::Timing& timing = AbstractCutter::timing();
    const AbstractCutter::Timing product = timing;
    timing.replyTimeoutMs = 1000;
    timing.workTimeoutMs = 2000;
    const auto restore = qScopeGuard([&] { timing = product; });
    VELA_STEP(startRig({}));
    QVERIFY(m_rig->simulator().inject("cutter withhold on"));
    QVERIFY(printSheet(stickerPicture(), stickerPath()));
    VELA_STEP(m_rig->waitForState("InitializeCutter", sheetTimeoutMs));
    VELA_STEP(m_rig->waitForState("CommunicationError"));
    VELA_STEP(m_rig->waitForState("WaitForConnection"));
    QVERIFY(m_rig->simulator().inject("cutter withhold off"));
    VELA_STEP(m_rig->waitForState("ReadFirmware"));
    VELA_STEP(m_rig->waitForState("Idle", sheetTimeoutMs));
}

VELA_TEST_MAIN_SCALED(TestOrlaCutter)
#include "tst_orlacutter.moc"
