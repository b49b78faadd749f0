// The residual of the mark fit, and when its rise advises recalibrating the cutter.
#include "VelaMarkFit.h"
#include "VelaRegistrationTrend.h"
#include "VelaSheetRegistration.h"
#include "VelaTestMain.h"

#include <QTransform>

namespace {

// Where the marks lie after the sheet is moved by (dx, dy) steps and turned by degrees.
QPointF placed(const QPointF& point, double degrees, double dx, double dy)
{
    // Qt applies the operation added last first, so the point is turned about the origin and then
    // moved; the shift itself is not turned. With 90 degrees and (10, 0), the point (1, 0) becomes
    // (0, 1) and ends at (10, 1).
    return QTransform().translate(dx, dy).rotate(degrees).map(point);
}

} // namespace

class TestVelaMarkFit : public QObject
{
    Q_OBJECT

private slots:
    void cornerResidual_data();
    void cornerResidual();
    void lineResidual_data();
    void lineResidual();
    void trend_data();
    void trend();
    void newCalibrationStartsAfresh();
};

// Each row's shift is used as dx and, negated, as dy. Placement alone must leave the residual at
// zero; a corner off its place must show up whatever the turn.
void TestVelaMarkFit::cornerResidual_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("shift");
    // How far the corner lies off its printed place, across the bars, in pixels.
    QTest::addColumn<double>("cornerOff");

    QTest::newRow("square") << 0.0 << 0.0 << 0.0;
    QTest::newRow("moved and turned") << 1.5 << 340.0 << 0.0;
    QTest::newRow("turned the other way") << -2.0 << -50.0 << 0.0;
    QTest::newRow("corner off by 3 px") << 0.7 << 20.0 << 3.0;
    QTest::newRow("corner off by 3 px the other way") << -0.7 << 20.0 << -3.0;
}

void TestVelaMarkFit::cornerResidual()
{
    QFETCH(double, degrees);
    QFETCH(double, shift);
    QFETCH(double, cornerOff);
    constexpr double stepsPerPixel = 2.5;
    constexpr double nominal = 52;
    // The two bars lie on y = 0, so the corner's distance from their line is its y. With cornerOff
    // 3 that is 55 * 2.5 = 137.5 steps, or 55 pixels, 3 more than the nominal 52.
    const QPointF left(300 * stepsPerPixel, 0);
    const QPointF right(1700 * stepsPerPixel, 0);
    const QPointF corner(100 * stepsPerPixel, (nominal + cornerOff) * stepsPerPixel);
    const double residual =
        VelaMarkFit::cornerResidualPixels(placed(corner, degrees, shift, -shift), placed(left, degrees, shift, -shift),
                                          placed(right, degrees, shift, -shift), nominal, stepsPerPixel);
    // The residual has no sign: the row with the corner at -3 expects 3 as well.
    QVERIFY2(std::abs(residual - std::abs(cornerOff)) < 1e-6, qPrintable(QString::number(residual)));
}

void TestVelaMarkFit::lineResidual_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("middleOff");
    QTest::newRow("on one line") << 0.0 << 0.0;
    QTest::newRow("turned, on one line") << 1.2 << 0.0;
    QTest::newRow("middle off by 2 px") << -0.8 << 2.0;
}

void TestVelaMarkFit::lineResidual()
{
    QFETCH(double, degrees);
    QFETCH(double, middleOff);
    constexpr double stepsPerPixel = 1.5;
    // The outer marks span the line and the middle one is set off it by 2 * 1.5 = 3 steps. The
    // expected residual is that whole distance, 2 pixels, not a share of it spread over the three
    // marks.
    const double residual = VelaMarkFit::lineResidualPixels(
        placed({0, 0}, degrees, 10, 20), placed({900 * stepsPerPixel, middleOff * stepsPerPixel}, degrees, 10, 20),
        placed({1800 * stepsPerPixel, 0}, degrees, 10, 20), stepsPerPixel);
    QVERIFY2(std::abs(residual - middleOff) < 1e-6, qPrintable(QString::number(residual)));
    // Without a scale nothing can be said.
    QCOMPARE(VelaMarkFit::lineResidualPixels({0, 0}, {1, 5}, {2, 0}, 0), 0.0);
}

void TestVelaMarkFit::trend_data()
{
    QTest::addColumn<QVector<double>>("micrometres");
    QTest::addColumn<bool>("rising");
    QTest::newRow("steady and good") << QVector<double>{40, 45, 38, 42, 41, 39, 44, 40} << false;
    QTest::newRow("drifting up") << QVector<double>{60, 70, 85, 100, 130, 160, 190, 230} << true;
    // Seven steeply rising values still give no advice, while the eight of "drifting up" do.
    QTest::newRow("too few sheets") << QVector<double>{60, 90, 130, 180, 240, 300, 380} << false;
    // A single outlier in the newest place must not count as a drift.
    QTest::newRow("one crooked sheet") << QVector<double>{40, 45, 38, 42, 41, 39, 44, 900} << false;
    QTest::newRow("rising but still good") << QVector<double>{10, 12, 15, 20, 30, 40, 50, 60} << false;
    // High values alone are not enough either; they have to be rising.
    QTest::newRow("high and falling") << QVector<double>{400, 380, 350, 330, 300, 280, 250, 230} << false;
    // The first eight values are flat; only the last eight, from 40 to 320, carry the drift, so
    // older sheets must not hide it.
    QTest::newRow("drift in the last of many")
        << QVector<double>{40, 40, 40, 40, 40, 40, 40, 40, 40, 80, 120, 160, 200, 240, 280, 320} << true;
}

void TestVelaMarkFit::trend()
{
    QFETCH(QVector<double>, micrometres);
    VelaRegistrationTrend trend;
    // The rows are in micrometres for legibility, but the trend takes metres.
    for (const double residual : micrometres)
        trend.add(residual * 1e-6);
    QTEST(trend.rising(), "rising");
}

void TestVelaMarkFit::newCalibrationStartsAfresh()
{
    VelaSheetRegistration registration;
    // One full window under the same knife offset, rising by 40 micrometres a sheet from 100,
    // brings the hint up.
    for (int i = 0; i < VelaRegistrationTrend::window; ++i)
        registration.record("1,2,3,4,5,6", 0.3, (100 + 40 * i) * 1e-6, "-54, 12", "");
    QCOMPARE(registration.hint(), QString("recalibrate the cutter"));
    // The new offset and calibration time arrive with the first sheet cut under them, and that one
    // record must already clear the hint.
    const QVariantMap record = registration.record("1,2,3,4,5,6", -0.25, 50e-6, "-150, 84", "2026-12-19T18:00:00");
    QCOMPARE(registration.hint(), QString());
    QCOMPARE(record.value("marks").toString(), QString("1,2,3,4,5,6"));
    QCOMPARE(record.value("angleDegrees").toDouble(), -0.25);
    QCOMPARE(record.value("residualMeters").toDouble(), 50e-6);
    QCOMPARE(record.value("knifeOffset").toString(), QString("-150, 84"));
    QCOMPARE(record.value("calibrated").toString(), QString("2026-12-19T18:00:00"));
    // The test does not pass this time in, so only its format is checked.
    QVERIFY(QDateTime::fromString(record.value("time").toString(), Qt::ISODateWithMs).isValid());
}

VELA_TEST_MAIN(TestVelaMarkFit)
#include "tst_velamarkfit.moc"
