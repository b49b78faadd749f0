// The Orla scale measurement: the calibration figures, and a turned sheet measured against a model
// of where the turned searches meet the printed frame.
#include "OrlaMarkGeometry.h"
#include "OrlaScaleCalibration.h"
#include "VelaTestMain.h"

#include <QTransform>

#include <cmath>

namespace {

constexpr double k = OrlaMarkGeometry::stepsPerPixel;
const QPointF knife(-692, 308);

// Where the sensor first sees the frame's bar on a search of the plan, in print pixels: bars six
// pixels thick centred on the rectangle's sides, entered from the side the search comes from.
QPointF edgeMet(const OrlaScaleCalibration::Search& search)
{
    const QRect r = OrlaScaleCalibration::rectangle();
    const bool forward =
        search.direction == OrlaScaleCalibration::AlongX || search.direction == OrlaScaleCalibration::AlongY;
    const double shift = forward ? -3 : 3;
    if (search.direction == OrlaScaleCalibration::AlongY || search.direction == OrlaScaleCalibration::AlongYBack) {
        const double middle = search.pixel.y() == r.top() ? r.top() : r.bottom() + 1;
        return QPointF(search.pixel.x(), middle + shift);
    }
    const double middle = search.pixel.x() == r.left() ? r.left() : r.right() + 1;
    return QPointF(middle + shift, search.pixel.y());
}

// The 32 results a cutter reports for a sheet turned by angle whose axes move scale times too far
// per step: positions in its own steps, whole numbers.
QList<QPoint> modelResults(double angle, double scaleX, double scaleY)
{
    const QTransform turn = QTransform().rotate(angle);
    QList<QPoint> results;
    for (int n = 0; n < OrlaScaleCalibration::searchCount; ++n) {
        const QPointF physical = turn.map(edgeMet(OrlaScaleCalibration::search(n)) * k);
        const QPointF steps = knife + QPointF(physical.x() / scaleX, physical.y() / scaleY);
        results << steps.toPoint() << steps.toPoint();
    }
    return results;
}

int idealFix(double scale)
{
    return int(std::lround((1 / scale - 1) * 40000 + 1000));
}

} // namespace

class TestOrlaScaleCalibration : public QObject
{
    Q_OBJECT

private slots:
    void calibrationFigures_data();
    void calibrationFigures();
    void turnedSheetIsMeasuredTrue_data();
    void turnedSheetIsMeasuredTrue();
    void searchLinesFollowTheSheet_data();
    void searchLinesFollowTheSheet();
};

void TestOrlaScaleCalibration::calibrationFigures_data()
{
    QTest::addColumn<double>("widthFactor");
    QTest::addColumn<QPoint>("fix");
    QTest::addColumn<double>("resolutionWidth");
    QTest::newRow("exact") << 1.0 << QPoint(1000, 1000) << 1016.0;
    QTest::newRow("0.1 % too wide") << 1.001 << QPoint(1040, 1000) << 1017.016;
}

void TestOrlaScaleCalibration::calibrationFigures()
{
    QFETCH(double, widthFactor);
    QFETCH(QPoint, fix);
    QFETCH(double, resolutionWidth);
    const QSizeF expected = OrlaScaleCalibration::expectedSize();
    const double w = expected.width() * widthFactor;
    const double h = expected.height();
    const QPointF origin(523.5, -77);
    const OrlaScaleCalibration measured(
        {origin, origin + QPointF(w, 0), origin + QPointF(w, h), origin + QPointF(0, h)});
    QCOMPARE(measured.fix(), fix);
    QVERIFY(qAbs(measured.resolution().width() - resolutionWidth) < 1e-9);
    QVERIFY(qAbs(measured.resolution().height() - 1016) < 1e-9);
    QVERIFY(qAbs(measured.factor().width() - widthFactor) < 1e-12);
    QVERIFY(qAbs(measured.factor().height() - 1) < 1e-12);
}

void TestOrlaScaleCalibration::turnedSheetIsMeasuredTrue_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::newRow("square") << 0.0 << 1.0 << 1.0;
    QTest::newRow("+1 degree, 0.3 % long steps") << 1.0 << 1.003 << 1.003;
    QTest::newRow("-1 degree, 0.3 % long steps") << -1.0 << 1.003 << 1.003;
    QTest::newRow("+0.7 degree, short x, long y") << 0.7 << 0.998 << 1.002;
}

// Turning the corners back by the sheet's own angle measures the frame as it was printed; turning
// them further (by +angle) would miss the true scale by about 24 units at 1 degree.
void TestOrlaScaleCalibration::turnedSheetIsMeasuredTrue()
{
    QFETCH(double, angle);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    const OrlaScaleCalibration measured(modelResults(angle, scaleX, scaleY), angle);
    const QPoint fix = measured.fix();
    // A result is a whole step; over the frame's width that is worth up to about four units.
    const QString figures =
        QString("fix %1,%2 ideal %3,%4").arg(fix.x()).arg(fix.y()).arg(idealFix(scaleX)).arg(idealFix(scaleY));
    QVERIFY2(qAbs(fix.x() - idealFix(scaleX)) <= 5, qPrintable(figures));
    QVERIFY2(qAbs(fix.y() - idealFix(scaleY)) <= 5, qPrintable(figures));
}

void TestOrlaScaleCalibration::searchLinesFollowTheSheet_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("searched");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    // (204, 40) is 691, 135 steps; 24 pixels are 81 steps.
    QTest::newRow("along x") << 1 << 0.0 << true << QPoint(-82, 443) << QPoint(80, 443);
    QTest::newRow("along x, back") << 2 << 0.0 << true << QPoint(80, 443) << QPoint(-82, 443);
    QTest::newRow("along y") << 32 << 0.0 << true << QPoint(-1, 362) << QPoint(-1, 524);
    QTest::newRow("along y, back") << 64 << 0.0 << true << QPoint(-1, 524) << QPoint(-1, 362);
    QTest::newRow("along x, sheet turned 1 degree") << 1 << 1.0 << true << QPoint(-84, 454) << QPoint(78, 456);
    QTest::newRow("unknown direction") << 4 << 0.0 << false << QPoint() << QPoint();
}

void TestOrlaScaleCalibration::searchLinesFollowTheSheet()
{
    QFETCH(int, direction);
    QFETCH(double, angle);
    QFETCH(bool, searched);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QPoint start;
    QPoint end;
    QCOMPARE(OrlaScaleCalibration::searchLine(QPoint(204, 40), direction, 24, knife.toPoint(), angle, start, end),
             searched);
    if (!searched)
        return;
    QCOMPARE(start, from);
    QCOMPARE(end, to);
}

VELA_TEST_MAIN(TestOrlaScaleCalibration)
#include "tst_orlascalecalibration.moc"
