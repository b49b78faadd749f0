// Where the Orla driver searches a sheet's marks and what the marks found make of the sheet, for
// the 200 x 60 pixel nose field of the Orla_CX setup.
#include "OrlaMarkGeometry.h"
#include "VelaTestMain.h"

namespace {
const OrlaMarkGeometry geometry({200, 60, 6, 120}, 1844);
}

class TestOrlaMarkGeometry : public QObject
{
    Q_OBJECT

private slots:
    void searchesStartWhereTheMarksLie();
    void angle_data();
    void angle();
    void paperOffset_data();
    void paperOffset();
    void roundHalfUp_data();
    void roundHalfUp();
    void topMarksAreRecordedWithTheirFit();
    void driftSearchesRunTowardsTheCorner();
};

// Pixels times 3.38667 steps, cut to whole steps towards zero.
void TestOrlaMarkGeometry::searchesStartWhereTheMarksLie()
{
    QCOMPARE(geometry.originSearchEndX(), 677);
    QCOMPARE(geometry.topSearchX(1), 223);
    QCOMPARE(geometry.topSearchX(2), 2445);
    QCOMPARE(geometry.topSearchX(3), 5364);
    QCOMPARE(geometry.topSearchY(), -243);
    // Twice the slope of the first two, above the nose field.
    QCOMPARE(geometry.thirdSearchY(10, 30), -203);
    QCOMPARE(geometry.thirdSearchY(30, 10), -283);
}

void TestOrlaMarkGeometry::angle_data()
{
    QTest::addColumn<int>("mark1");
    QTest::addColumn<int>("mark3");
    QTest::addColumn<double>("degrees");
    // The outer searches lie 5141 steps apart.
    QTest::newRow("square") << 40 << 40 << 0.0;
    QTest::newRow("45 degrees") << 0 << 5141 << 45.0;
    QTest::newRow("turned back") << 5141 << 0 << -45.0;
}

void TestOrlaMarkGeometry::angle()
{
    QFETCH(int, mark1);
    QFETCH(int, mark3);
    QFETCH(double, degrees);
    QVERIFY2(qAbs(geometry.angle(mark1, mark3) - degrees) < 1e-9,
             qPrintable(QString::number(geometry.angle(mark1, mark3))));
}

void TestOrlaMarkGeometry::paperOffset_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<QPoint>("offset");
    // The nose is 677 x 203 steps; the knife offset is -692, 308.
    QTest::newRow("square") << 0.0 << QPoint(15, -511);
    QTest::newRow("quarter turn") << 90.0 << QPoint(895, -985);
}

void TestOrlaMarkGeometry::paperOffset()
{
    QFETCH(double, angle);
    QFETCH(QPoint, offset);
    QCOMPARE(geometry.paperOffset(angle, QPoint(-692, 308)), offset);
}

void TestOrlaMarkGeometry::roundHalfUp_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("rounded");
    QTest::newRow("half up") << 2.5 << 3.0;
    QTest::newRow("negative half up") << -2.5 << -2.0;
    QTest::newRow("below half") << 2.4999 << 2.0;
}

void TestOrlaMarkGeometry::roundHalfUp()
{
    QFETCH(double, value);
    QFETCH(double, rounded);
    QCOMPARE(OrlaMarkGeometry::roundHalfUp(value), rounded);
}

void TestOrlaMarkGeometry::topMarksAreRecordedWithTheirFit()
{
    QCOMPARE(geometry.topMarksText(10, 20, 30), QString("223,10,2445,20,5364,30"));
    QCOMPARE(geometry.topMarksResidualPixels(-176, -176, -176), 0.0);
    // 254 steps are 75 pixels.
    QVERIFY(qAbs(geometry.topMarksResidualPixels(0, 254, 0) - 75.0) < 1e-9);
}

void TestOrlaMarkGeometry::driftSearchesRunTowardsTheCorner()
{
    QCOMPARE(OrlaMarkGeometry::driftSearch(QPoint(15, -511), true), QLine(-135, 391, -135, 631));
    QCOMPARE(OrlaMarkGeometry::driftSearch(QPoint(15, -511), false), QLine(-135, 391, 105, 391));
}

VELA_TEST_MAIN(TestOrlaMarkGeometry)
#include "tst_orlamarkgeometry.moc"
