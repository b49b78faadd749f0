/*
 * Checks how KAV_PathDataParser turns SVG path data into a QPainterPath. The parse rows compare
 * the whole path, written out as text by describe(), together with the returned success flag. Arcs
 * become cubic pieces whose control points are awkward to list, so the arc tests look at points on
 * the curve instead: distance from the centre, the halfway point and the end.
 */
#include "KAV_PathDataParser.h"
#include "VelaTestMain.h"

#include <QPainterPath>

#include <cmath>

namespace {

// Rounds to three decimals so that tiny arithmetic errors do not break the text comparison. The
// test for 0 turns a negative zero into a plain one: -0.0004 rounds to -0, which would otherwise
// print as "-0". Ten significant digits are just enough for 1234567.125.
QString number(double value)
{
    const double rounded = std::round(value * 1000) / 1000;
    return QString::number(rounded == 0 ? 0 : rounded, 'g', 10);
}

// "M x,y", "L x,y" and "C x,y x,y x,y", joined by blanks; coordinates to three decimals.
QString describe(const QPainterPath& path)
{
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        const QString point = number(e.x) + QLatin1Char(',') + number(e.y);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            parts << QStringLiteral("M") + point;
            break;
        case QPainterPath::LineToElement:
            parts << QStringLiteral("L") + point;
            break;
        case QPainterPath::CurveToElement:
            parts << QStringLiteral("C") + point;
            break;
        case QPainterPath::CurveToDataElement:
            // Qt stores a cubic as one CurveToElement followed by two data elements, so the last
            // part is the "C" that these points belong to.
            parts.last() += QLatin1Char(' ') + point;
            break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestPathDataParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void fullCircleFromTwoArcs();
    void arcs_data();
    void arcs();
};

void TestPathDataParser::parse_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("blanks only") << "  \t\n " << true << "";
    QTest::newRow("implicit line-tos") << "M10,10 20,20 30,30" << true << "M10,10 L20,20 L30,30";
    QTest::newRow("relative implicit line-tos") << "m10,10 5,5 5,0" << true << "M10,10 L15,15 L20,15";
    QTest::newRow("trailing blanks") << "M10,10 L20,20   \n" << true << "M10,10 L20,20";
    // Numbers that do not fill a command's set are dropped without an error; what was drawn before
    // stays.
    QTest::newRow("lone number after a line command") << "M0,0 L10" << true << "M0,0";
    QTest::newRow("lone number after a move") << "M5" << true << "";
    QTest::newRow("horizontal and vertical")
        << "M10,10 H50 V30 h-5 v-5" << true << "M10,10 L50,10 L50,30 L45,30 L45,25";
    // A minus sign or a second decimal point starts a new number, so ".5.5" reads as 0.5 and 0.5.
    QTest::newRow("numbers without separators") << "M10-20L.5.5" << true << "M10,-20 L0.5,0.5";
    QTest::newRow("signs, fractions and exponents")
        << "M+1.5,-.25 L-2e1,3E-1 L1e,2" << true << "M1.5,-0.25 L-20,0.3 L1,2";
    QTest::newRow("long numbers") << "M1234567.125,-123.456789" << true << "M1234567.125,-123.457";
    // The first control point of S mirrors (20,10) about the current point (20,20), which gives
    // (20,30). Without a cubic before it, as in the next row, it is the current point itself.
    QTest::newRow("cubic and its smooth reflection")
        << "M0,0 C10,0 20,10 20,20 S30,40 40,40" << true << "M0,0 C10,0 20,10 20,20 C20,30 30,40 40,40";
    QTest::newRow("smooth cubic without a cubic before")
        << "M0,0 L10,0 S20,10 30,0" << true << "M0,0 L10,0 C10,0 20,10 30,0";
    QTest::newRow("relative cubic") << "M10,10 c0,10 10,10 10,0" << true << "M10,10 C10,20 20,20 20,10";
    // Quadratics are raised to cubics, with controls two thirds of the way to the quadratic one:
    // from (0,0) towards (30,0) gives (20,0). T mirrors (30,0) about (30,30) to (30,60), hence 50
    // and 70.
    QTest::newRow("quadratic and its smooth reflection")
        << "M0,0 Q30,0 30,30 T30,90" << true << "M0,0 C20,0 30,10 30,30 C30,50 30,70 30,90";
    QTest::newRow("close returns to the start")
        << "M10,10 L20,10 L20,20 Z L30,30" << true << "M10,10 L20,10 L20,20 L10,10 M10,10 L30,30";
    QTest::newRow("relative after close") << "M10,10 l10,0 z l0,10" << true << "M10,10 L20,10 L10,10 M10,10 L10,20";
    QTest::newRow("cubic with too few numbers draws nothing") << "M0,0 C1,2 3,4 L5,5" << true << "M0,0 L5,5";
    QTest::newRow("arc back to its start draws nothing") << "M5,5 A10,10 0 0,1 5,5 L6,6" << true << "M5,5 L6,6";
    // Numbers after an unknown letter make the parser return false, while the letter alone is
    // skipped.
    QTest::newRow("unknown letter with numbers") << "M0,0 X10,10" << false << "M0,0";
    QTest::newRow("unknown letter without numbers") << "M0,0 X L10,10" << true << "M0,0 L10,10";
    QTest::newRow("stray comma") << "M0,0 L1,1,,2,2" << false << "M0,0 L1,1";
}

void TestPathDataParser::parse()
{
    QFETCH(QString, data);
    QFETCH(bool, ok);
    QFETCH(QString, expected);

    QPainterPath path;
    // The path is compared after a failure too, since it must still hold what was read before the
    // error.
    QCOMPARE(KAV_PathDataParser::parsePathData(data, path), ok);
    QCOMPARE(describe(path), expected);
}

void TestPathDataParser::fullCircleFromTwoArcs()
{
    QPainterPath path;
    QVERIFY(KAV_PathDataParser::parsePathData("M0,0 m-500,0 a500,500 0 1,0 1000,0 a500,500 0 1,0 -1000,0", path));

    // A move and two half circles of two cubic pieces each.
    QCOMPARE(path.elementCount(), 1 + 4 * 3);
    const QStringList ends = {"-500,0", "0,500", "500,0", "0,-500", "-500,0"};
    for (int piece = 0; piece <= 4; ++piece) {
        // Element 0 is the move and each cubic takes three more, so index piece * 3 is the end
        // point of a piece.
        const QPainterPath::Element& e = path.elementAt(piece * 3);
        QCOMPARE(number(e.x) + "," + number(e.y), ends.at(piece));
    }
    for (int i = 0; i <= 100; ++i) {
        const QPointF p = path.pointAtPercent(i / 100.0);
        // A cubic quarter circle strays from the true radius by about 0.027 percent, some 0.14 at
        // radius 500, so 0.2 leaves little slack.
        QVERIFY2(std::fabs(std::hypot(p.x(), p.y()) - 500) < 0.2,
                 qPrintable(QString("radius %1 at %2%").arg(std::hypot(p.x(), p.y())).arg(i)));
    }
}

void TestPathDataParser::arcs_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QPointF>("middle");
    QTest::addColumn<QPointF>("end");

    // The centre is (0,100), so the middle of the arc lies at (70.711, 100 - 70.711). Clearing the
    // sweep flag moves the centre to (100,0), and the large arc runs round the far side of that
    // same centre.
    QTest::newRow("quarter, sweep set") << "M0,0 A100,100 0 0,1 100,100" << QPointF(70.711, 29.289)
                                        << QPointF(100, 100);
    QTest::newRow("quarter, sweep clear")
        << "M0,0 A100,100 0 0,0 100,100" << QPointF(29.289, 70.711) << QPointF(100, 100);
    QTest::newRow("large arc") << "M0,0 A100,100 0 1,1 100,100" << QPointF(170.711, -70.711) << QPointF(100, 100);
    // The end points are 100 apart, so the radius must grow from 10 to 50, with the centre at
    // (50,0).
    QTest::newRow("radii too small are scaled up") << "M0,0 A10,10 0 0,1 100,0" << QPointF(50, -50) << QPointF(100, 0);
    // Turned by 90 degrees, the radius of 100 stands upright and spans the 200 to the end point,
    // leaving 50 as the sideways bulge.
    QTest::newRow("rotated ellipse") << "M0,0 a100,50 90 0,1 0,200" << QPointF(50, 100) << QPointF(0, 200);
    QTest::newRow("zero radius is a line") << "M0,0 A0,10 0 0,1 100,0" << QPointF(50, 0) << QPointF(100, 0);
}

void TestPathDataParser::arcs()
{
    QFETCH(QString, data);
    QFETCH(QPointF, middle);
    QFETCH(QPointF, end);

    QPainterPath path;
    QVERIFY(KAV_PathDataParser::parsePathData(data, path));
    const QPointF halfway = path.pointAtPercent(0.5);
    QVERIFY2(QLineF(halfway, middle).length() < 0.5,
             qPrintable(QString("halfway at %1,%2").arg(halfway.x()).arg(halfway.y())));
    // The end point must be met almost exactly, unlike the halfway point, which depends on the
    // cubic approximation.
    QVERIFY(QLineF(path.currentPosition(), end).length() < 1e-6);
}

VELA_TEST_MAIN(TestPathDataParser)
#include "tst_kav_pathdataparser.moc"
