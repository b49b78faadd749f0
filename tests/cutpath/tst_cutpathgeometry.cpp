/*
 * Pins the angle and rounding helpers to worked values. Qt Test calls a slot ending in _data
 * first, then the slot of the same name once per row, where QFETCH must repeat the column's name
 * and type. Angles are in degrees and grow clockwise on a canvas whose y axis points down: 0 is
 * right, 90 down, 270 up.
 */
#include "CutpathGeometry.h"
#include "VelaTestMain.h"

#include <climits>
#include <cmath>
#include <limits>

using namespace CutpathGeometry;

class TestCutpathGeometry : public QObject
{
    Q_OBJECT

private slots:
    void directionAngle_data();
    void directionAngle();
    void angleDifference_data();
    void angleDifference();
    void turnDirection_data();
    void turnDirection();
    void pointAtAngle();
    void angleSteps_data();
    void angleSteps();
    void angleStepsEndForAnglesThatAreNoNumbers();
    void roundHalfUp_data();
    void roundHalfUp();
};

void TestCutpathGeometry::directionAngle_data()
{
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<double>("angle");

    QTest::newRow("right") << QPointF(5, 0) << 0.0;
    QTest::newRow("down") << QPointF(0, 5) << 90.0;
    QTest::newRow("left") << QPointF(-5, 0) << 180.0;
    QTest::newRow("up") << QPointF(0, -5) << 270.0;
    QTest::newRow("down right") << QPointF(3, 3) << 45.0;
    QTest::newRow("same point") << QPointF(0, 0) << 0.0;
}

void TestCutpathGeometry::directionAngle()
{
    QFETCH(QPointF, to);
    QFETCH(double, angle);
    // The slot has the name of the function it tests and hides it here in spite of the using
    // directive, so the call needs its namespace.
    QVERIFY(std::fabs(CutpathGeometry::directionAngle(QPointF(0, 0), to) - angle) < 1e-5);
}

void TestCutpathGeometry::angleDifference_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("difference");

    QTest::newRow("across zero") << 350.0 << 10.0 << 20.0;
    QTest::newRow("opposite") << 0.0 << 180.0 << 180.0;
    // 370 is the same direction as 10. QCOMPARE on doubles is relative to the smaller value, so an
    // expected 0 must be met exactly.
    QTest::newRow("beyond a full turn") << 370.0 << 10.0 << 0.0;
    QTest::newRow("folded") << 30.0 << 200.0 << 170.0;
}

void TestCutpathGeometry::angleDifference()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, difference);
    QCOMPARE(CutpathGeometry::angleDifference(a, b), difference);
    QCOMPARE(CutpathGeometry::angleDifference(b, a), difference);
}

void TestCutpathGeometry::turnDirection_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<int>("direction");

    QTest::newRow("same") << 10.0 << 10.0 << 0;
    QTest::newRow("clockwise") << 0.0 << 90.0 << 1;
    QTest::newRow("counter-clockwise") << 90.0 << 0.0 << 2;
    QTest::newRow("clockwise across zero") << 350.0 << 10.0 << 1;
    QTest::newRow("counter-clockwise across zero") << 10.0 << 350.0 << 2;
    // Opposite directions get a code of their own, as neither way round is shorter.
    QTest::newRow("opposite") << 0.0 << 180.0 << 3;
}

void TestCutpathGeometry::turnDirection()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(int, direction);
    QCOMPARE(CutpathGeometry::turnDirection(a, b), direction);
}

void TestCutpathGeometry::pointAtAngle()
{
    const QPointF point = CutpathGeometry::pointAtAngle(QPointF(10, 10), 90, 5);
    QVERIFY(QLineF(point, QPointF(10, 15)).length() < 1e-9);
}

void TestCutpathGeometry::angleSteps_data()
{
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<QVector<double>>("steps");

    // Both ends are part of the list, and a step is left out once it lies no more than 15 from the
    // target: 75 is missing before 90, and from 350 the step to 5 is missing before 10.
    QTest::newRow("quarter turn clockwise") << 0.0 << 90.0 << QVector<double>{0, 15, 30, 45, 60, 90};
    QTest::newRow("quarter turn counter-clockwise") << 90.0 << 0.0 << QVector<double>{90, 75, 60, 45, 30, 0};
    QTest::newRow("across zero") << 350.0 << 10.0 << QVector<double>{350, 10};
    QTest::newRow("no turn") << 20.0 << 20.0 << QVector<double>{20};
    QTest::newRow("half turn goes counter-clockwise")
        << 0.0 << 180.0 << QVector<double>{0, 345, 330, 315, 300, 285, 270, 255, 240, 225, 210, 180};
}

void TestCutpathGeometry::angleSteps()
{
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(QVector<double>, steps);
    QCOMPARE(CutpathGeometry::angleSteps(a, b, 15), steps);
}

void TestCutpathGeometry::angleStepsEndForAnglesThatAreNoNumbers()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No ordered comparison with a NaN holds, so an end test on the angle alone may never be met.
    // The limit leaves room for a full turn, 24 steps of 15 degrees, and both ends.
    QVERIFY(CutpathGeometry::angleSteps(nan, 90, 15).size() <= 26);
    QVERIFY(CutpathGeometry::angleSteps(0, nan, 15).size() <= 26);
}

void TestCutpathGeometry::roundHalfUp_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");

    QTest::newRow("half up") << 2.5 << 3;
    // std::round would give -3 here, as it rounds halves away from zero.
    QTest::newRow("negative half up") << -2.5 << -2;
    QTest::newRow("below half") << 674.49 << 674;
    // Values beyond int are clamped, since converting such a double to int is undefined.
    QTest::newRow("too large") << 1e300 << INT_MAX;
    QTest::newRow("too small") << -1e300 << INT_MIN;
}

void TestCutpathGeometry::roundHalfUp()
{
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(CutpathGeometry::roundHalfUp(value), rounded);
}

VELA_TEST_MAIN(TestCutpathGeometry)
#include "tst_cutpathgeometry.moc"
