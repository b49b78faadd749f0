// Where the Vela driver cuts: sheets fed shifted and turned, a calibration kept per cutter, and
// the sensor state, all against vela-hwsim's cutter.
#include "KAV_StickerCutPath.h"
#include "VelaCutterRig.h"
#include "VelaMetricsRegistry.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>

namespace {

// The largest distance, in pixels, that the knife may stray from the printed line at its worst
// point.
constexpr double boundPixels = 3.0;

// The count of the metric's sample written exactly as series; 0 when the page has none.
double metricSample(const QByteArray& series)
{
    for (const QByteArray& line : VelaMetricsRegistry::instance().exposition().split('\n')) {
        // The space after the series keeps a longer name with the same beginning from matching.
        // Labels are part of the series and must be given exactly as the page writes them.
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    return 0;
}

// The picture and the outline it was prepared with. They belong together, since the cut is judged
// against the line printed in the picture.
struct Sheet
{
    QImage prepared;
    KAV_StickerCutPath path;
};

// A circle on the template's outline, over a picture that fills the sheet.
Sheet circleSheet()
{
    QImage picture(VelaPrinter::printSize(), QImage::Format_RGB32);
    picture.fill(QColor(190, 200, 210));
    QPainter painter(&picture);
    painter.fillRect(QRect(500, 300, 840, 640), QColor(60, 110, 170));
    painter.end();
    const KAV_StickerCutPath path(":/templates/circle.svg", "circle.svg", 0, VelaPrinter::printSize());
    return {VelaPrinter::prepareImage(picture, path, -1), path};
}

// A motif with corners on white, its outline traced around the white.
Sheet tracedSheet(const QString& directory)
{
    QImage picture(1200, 900, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 120, 60));
    painter.drawPolygon(QPolygonF({{150, 750}, {450, 120}, {700, 520}, {1050, 180}, {1000, 780}}));
    painter.setBrush(QColor(200, 150, 30));
    painter.drawEllipse(QRectF(380, 420, 360, 300));
    painter.end();
    // The outline and the scaled picture are both made from this file by name, so it has to be
    // written before either.
    const QString file = directory + "/motif.png";
    picture.save(file);
    const QSize size = VelaPrinter::printSize();
    const KAV_StickerCutPath path(file, "white", 16, size);
    return {VelaPrinter::prepareImage(VelaPrinter::scaleImage(file, size, QSize(50, 50), false), path, -1), path};
}

QString reportText(const QJsonObject& report)
{
    return QString::fromUtf8(QJsonDocument(report).toJson());
}

// The report says the knife went along the printed line.
void expectOnTheLine(const QJsonObject& report)
{
    // A report without the deviation reads as -1 and fails the lower bound. Coverage is checked
    // too, because a knife that cut only a short stretch of the line could still show a small
    // deviation. A failed check leaves this helper only, not the test that called it.
    const double deviation = report.value("maxDeviationPixels").toDouble(-1);
    QVERIFY2(deviation >= 0 && deviation <= boundPixels && report.value("lineCoverage").toDouble() > 0.95,
             qPrintable(reportText(report)));
}

} // namespace

// The sheets are prepared once and shared by the tests. The calibration and sensor tests each
// start a rig of their own and drop it on return; only the placement rows share one, which the
// first of them creates.
class TestVelaRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void calibrationIsKeptAcrossReconnectAndRestart();
    void anotherCutterStartsFromItsOwnEeprom();
    void sensorStateIsReported_data();
    void sensorStateIsReported();
    // Last: its simulator runs on through every row.
    void shiftedAndTurnedSheetsAreCutOnTheirLine_data();
    void shiftedAndTurnedSheetsAreCutOnTheirLine();

private:
    QTemporaryDir m_pictures;
    QHash<QString, Sheet> m_sheets;
    std::unique_ptr<VelaCutterRig> m_placementRig;
    // Counts on over the rows because their rig is never restarted: the first row passes 1 to
    // printAndCut, the fortieth 40.
    int m_placedSheets = 0;
};

void TestVelaRegistration::initTestCase()
{
    // Both settings are made before the sheets are prepared below, as those pictures are then
    // reused unchanged.
    VelaSettings* settings = VelaSettings::instance();
    settings->setStickerDrawCutPath(true);
    // The wider mark corner of the key's default puts the mark farther from the canvas origin, so
    // that an offset not turned with the sheet would miss the line by more.
    settings->setStickerNoseWidth(200);
    m_sheets.insert("circle", circleSheet());
    m_sheets.insert("traced", tracedSheet(m_pictures.path()));
    // Tracing works on a drawn file, so an outline that came out empty is caught here rather than
    // in the rows that cut it.
    QVERIFY(!m_sheets.value("traced").path.isEmpty());
}

void TestVelaRegistration::cleanupTestCase()
{
    m_placementRig.reset();
}

void TestVelaRegistration::calibrationIsKeptAcrossReconnectAndRestart()
{
    VelaCutterRig rig;
    // The knife error is added to a true offset of -150, 84, which gives the EEPROM's 96 - 150 =
    // -54 and 84 - 72 = 12. Calibrating has to find the true offset again.
    VELA_STEP(rig.start({"--knife-error", "96,-72"}));
    QCOMPARE(rig.statusText("cutterKnifeOffset"), QString("-54, 12"));
    QCOMPARE(rig.statusText("cutterCalibrated"), QString(""));

    // The reported time has whole seconds. A calibration at 10:00:00.9 reads 10:00:00, which would
    // lie before a start taken at 10:00:00.7, so one second is allowed.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    rig.executeCommand("calibrate");
    // The offset is awaited first because the cutter is idle before the calibration too; waiting
    // for Idle alone could succeed before it has begun.
    QTRY_COMPARE_WITH_TIMEOUT(rig.statusText("cutterKnifeOffset"), QString("-150, 84"), VelaCutterRig::sheetTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.statusText("cutterStatus"), QString("Idle"), VelaCutterRig::stateTimeoutMs);
    const QString calibrated = rig.statusText("cutterCalibrated");
    const QDateTime when = QDateTime::fromString(calibrated, Qt::ISODate);
    QVERIFY2(when >= before && when <= QDateTime::currentDateTime(), qPrintable(calibrated));

    // The unit's EEPROM still says -54, 12: the kept offset must win at every greeting.
    VELA_STEP(rig.reconnectCutter());
    QCOMPARE(rig.statusText("cutterKnifeOffset"), QString("-150, 84"));
    QCOMPARE(rig.statusText("cutterCalibrated"), calibrated);

    VELA_STEP(rig.restartDrivers());
    QCOMPARE(rig.statusText("cutterKnifeOffset"), QString("-150, 84"));
    QCOMPARE(rig.statusText("cutterCalibrated"), calibrated);
    // Two hex digits make a byte, so position 52 is byte 26, where the knife offset starts as two
    // little-endian 16-bit numbers: ca ff is -54 and 0c 00 is 12. The calibration has left the
    // EEPROM as it was.
    QCOMPARE(rig.statusText("cutterEEPROM").mid(52, 8), QString("caff0c00"));

    QJsonObject report;
    const Sheet& sheet = m_sheets["circle"];
    // This is sheet 2, as the calibration has already used one.
    VELA_STEP(rig.printAndCut(sheet.prepared, sheet.path, 2, report));
    expectOnTheLine(report);
}

void TestVelaRegistration::anotherCutterStartsFromItsOwnEeprom()
{
    const QDateTime calibrated(QDate(2026, 5, 4), QTime(8, 15, 0));
    // Stored before the rig starts, so that the first greeting finds it. The value differs from
    // the -120, 64 that this unit's EEPROM holds, so the check below can tell which of the two was
    // used.
    VelaSettings::instance()->setKnifeCalibration("VS-2000-A", QPoint(-140, 90), calibrated);
    VelaCutterRig rig;
    VELA_STEP(rig.start({"--serial", "VS-2000-A", "--knife-error", "30,-20"}));
    QCOMPARE(rig.statusText("cutterKnifeOffset"), QString("-140, 90"));
    QCOMPARE(rig.statusText("cutterCalibrated"), QString("2026-05-04T08:15:00"));

    QVERIFY(rig.simulator().inject("cutter serial VS-0815-B"));
    // The new serial is picked up by greeting the cutter again. Nothing is kept under it, so the
    // offset falls back to the EEPROM's: -150 + 30 = -120 and 84 - 20 = 64.
    VELA_STEP(rig.reconnectCutter());
    QCOMPARE(rig.statusText("cutterSerial"), QString("VS-0815-B"));
    QCOMPARE(rig.statusText("cutterKnifeOffset"), QString("-120, 64"));
    QCOMPARE(rig.statusText("cutterCalibrated"), QString(""));
    QPoint offset;
    QDateTime when;
    // Taking the offset from the EEPROM must not store it as if it were a calibration.
    QVERIFY(!VelaSettings::instance()->knifeCalibration("VS-0815-B", offset, when));
}

void TestVelaRegistration::sensorStateIsReported_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("sensors");
    QTest::addColumn<QString>("state");
    QTest::newRow("lid open") << "lid-open"
                              << "LidOpen"
                              << "ServiceMode";
    QTest::newRow("power failing") << "power-fail"
                                   << "PowerFail"
                                   << "ServiceMode";
    // A missing printer is reported but is no fault: the cutter stays idle.
    QTest::newRow("printer missing") << "printer-missing"
                                     << "PrinterMissing"
                                     << "Idle";
}

void TestVelaRegistration::sensorStateIsReported()
{
    QFETCH(QString, fault);
    QFETCH(QString, sensors);
    QFETCH(QString, state);
    VelaCutterRig rig;
    VELA_STEP(rig.start());
    QVERIFY(rig.simulator().inject("cutter fault " + fault));
    // The sensors are compared before the state. In the printer's row the state is Idle throughout
    // and would match at once, so only the sensor text shows that the change has arrived.
    QTRY_COMPARE(rig.statusText("cutterSensors"), sensors);
    QTRY_COMPARE(rig.statusText("cutterStatus"), state);
    QVERIFY(rig.simulator().inject("cutter clear"));
    QTRY_COMPARE(rig.statusText("cutterSensors"), QString("OK"));
    QTRY_COMPARE(rig.statusText("cutterStatus"), QString("Idle"));
}

void TestVelaRegistration::shiftedAndTurnedSheetsAreCutOnTheirLine_data()
{
    QTest::addColumn<QString>("outline");
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("angle");
    // Two outlines, five angles and four shifts make 40 rows, with names such as "circle -0.5 deg
    // 2,-2 mm".
    for (const char* outline : {"circle", "traced"}) {
        for (const double angle : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            for (const QPointF& shift : {QPointF(-2, -2), QPointF(2, -2), QPointF(-2, 2), QPointF(2, 2)}) {
                const QString name =
                    QString("%1 %2 deg %3,%4 mm").arg(outline).arg(angle).arg(shift.x()).arg(shift.y());
                QTest::newRow(qPrintable(name)) << QString(outline) << shift.x() << shift.y() << angle;
            }
        }
    }
}

void TestVelaRegistration::shiftedAndTurnedSheetsAreCutOnTheirLine()
{
    QFETCH(QString, outline);
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, angle);
    if (!m_placementRig) {
        m_placementRig = std::make_unique<VelaCutterRig>();
        VELA_STEP(m_placementRig->start());
    }
    // The placement has to be set before the sheet is printed, or the sheet would be fed as the
    // previous row left it.
    QVERIFY(m_placementRig->simulator().inject(QString("cutter place %1 %2 %3").arg(dx).arg(dy).arg(angle)));
    QJsonObject report;
    // The row's outline must be a key filled in by initTestCase; for any other name this would
    // insert an empty sheet.
    const Sheet& sheet = m_sheets[outline];
    // A sheet only moved and turned fits the printed layout within a pixel or so.
    const QByteArray fitWithin = R"(vela_sheet_mark_fit_residual_meters_bucket{le="0.0001"})";
    // The registry is shared by the whole process and earlier tests have cut sheets too, so the
    // checks below compare with the counts taken here instead of fixed numbers.
    const double fittedBefore = metricSample(fitWithin);
    const double registeredBefore = metricSample("vela_sheet_mark_fit_residual_meters_count");
    VELA_STEP(m_placementRig->printAndCut(sheet.prepared, sheet.path, ++m_placedSheets, report));
    QTRY_COMPARE_WITH_TIMEOUT(m_placementRig->statusText("cutterStatus"), QString("Idle"),
                              VelaCutterRig::stateTimeoutMs);
    // Logged before the checks, so that a failing row still leaves its line in the table. The
    // first angle is the one set, the second the one measured.
    qInfo("| %s | %+.1f, %+.1f mm | %+.1f deg | %+.3f deg | %.2f | %.2f | %.2f | %.1f %% |", qPrintable(outline), dx,
          dy, angle, report.value("measuredAngleDegrees").toDouble(), report.value("maxDeviationPixels").toDouble(),
          report.value("p95DeviationPixels").toDouble(), report.value("meanDeviationPixels").toDouble(),
          report.value("lineCoverage").toDouble() * 100);
    VELA_STEP(expectOnTheLine(report));
    // The measured angle has to follow the one set in sign and size: for -0.5 it must lie between
    // -0.51 and -0.49.
    QVERIFY(std::abs(report.value("measuredAngleDegrees").toDouble() - angle) < 0.01);
    // Exactly one registration per sheet: neither a missed one nor one counted twice passes. As
    // the bucket for at most 0.0001 metres grows by one as well, that registration was this
    // well-fitting sheet.
    QCOMPARE(metricSample("vela_sheet_mark_fit_residual_meters_count"), registeredBefore + 1);
    QCOMPARE(metricSample(fitWithin), fittedBefore + 1);
    // The rig runs on over the rows, so this also shows that a series of shifted and turned sheets
    // is not taken for a drift of the cutter.
    QCOMPARE(m_placementRig->statusText("cutterRegistrationHint"), QString());
}

VELA_TEST_MAIN_SCALED(TestVelaRegistration)
#include "tst_velaregistration.moc"
