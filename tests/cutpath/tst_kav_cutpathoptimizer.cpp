/*
 * Checks the way from an outline to plotter commands, as a whole and step by step. Whole runs give
 * paths to a KAV_CutpathOptimizer and examine the list from getPoints, or read the strings of
 * getCutCommands; the others call splitSubpaths, orderPaths, straightened, knifeOrientation and
 * toCommands directly. Expected numbers build on sheetSettings and a knife length of 2.8: 1.4 for
 * a plain start, 4.2 for a run-out, 11.2 for an orientation stroke, 16.8 between spots. The
 * ordering is compared with a slow scan kept here as its reference.
 */
#include "CutpathGeometry.h"
#include "KAV_CutpathOptimizer.h"
#include "KAV_PathDataParser.h"
#include "KAV_StickerCutPath.h"
#include "VelaTestMain.h"

#include <QLineF>
#include <QMultiMap>

#include <cmath>
#include <random>

Q_DECLARE_METATYPE(CutPoint)
Q_DECLARE_METATYPE(QPainterPath)

namespace {

const QPointF circleCentre(922, 630);

QPainterPath pathFrom(const QString& data)
{
    QPainterPath path;
    if (!KAV_PathDataParser::parsePathData(data, path))
        qFatal("bad test path %s", qPrintable(data));
    return path;
}

// The settings getCutCommands uses, with forces and a scale chosen for the test.
CutpathSettings sheetSettings(const QSizeF& scale = QSizeF(1, 1))
{
    CutpathSettings settings;
    // One row of spots fits: 1600 / 16.8 gives 95, and the height of 24 has room for a single row.
    settings.adjustArea = QRectF(100, -23, 1600, 24);
    settings.scale = scale;
    settings.defaultForce = "50";
    settings.adjustForce = "10";
    settings.stepLen = 10;
    // Kept off so that the points of a test path reach the cut as written; straightening()
    // switches it on.
    settings.straightenLines = false;
    return settings;
}

QPainterPath circle()
{
    return pathFrom("M0,0 m-500,0 a500,500 0 1,0 1000,0 a500,500 0 1,0 -1000,0").translated(circleCentre);
}

int countOfType(const QList<CutPoint>& points, int type)
{
    int count = 0;
    for (const CutPoint& point : points)
        count += point.type == type ? 1 : 0;
    return count;
}

// The ordering as a plain scan of every subpath left, the way it was first written: start
// directions and end angles in ordered multi-maps, the later subpath first among equal keys.
std::vector<QPainterPath> orderedByFullScan(const std::vector<PathItem>& items, double width)
{
    std::vector<QPainterPath> ordered;
    QMultiMap<double, int> byStart;
    QMultiMap<double, int> byEnd;
    for (int i = 0; i < int(items.size()); ++i) {
        byStart.insert(items[i].startDirection(), i);
        byEnd.insert(items[i].endAngle(), i);
    }
    // The smallest end angle leads, and among equal ones the subpath inserted last, which
    // QMultiMap lists first. The items must not be empty, as there would be no first entry to
    // read.
    int current = byEnd.constBegin().value();
    while (true) {
        byStart.remove(items[current].startDirection(), current);
        ordered.push_back(items[current].path());
        if (byStart.isEmpty())
            return ordered;
        const QPointF end = items[current].endPoint();
        const double endAngle = items[current].endAngle();
        int best = -1;
        double bestCost = 0;
        for (auto it = byStart.constBegin(); it != byStart.constEnd(); ++it) {
            const double difference = CutpathGeometry::angleDifference(endAngle, it.key());
            // A turn makes a start count as farther away. At width 1844, a start 100 away with a
            // turn of 20 degrees costs 100 / 1844 * 10 * 2 = 1.08 and loses to one 184.4 away
            // straight ahead, which costs 1.
            const double factor = difference <= 5 ? 1 : difference <= 30 ? 2 : 10;
            const double cost = QLineF(end, items[it.value()].startPoint()).length() / width * 10 * factor;
            // The strict comparison keeps the first of equal costs in map order. The test for best
            // < 0 takes the first candidate whatever its cost, so a choice is made even when the
            // width is 0 and the costs are infinite or NaN, where none is below another.
            if (best < 0 || cost < bestCost) {
                best = it.value();
                bestCost = cost;
            }
        }
        current = best;
    }
}

// Strokes and closed curves on a coarse grid in the eight compass directions: many subpaths lie
// equally far from an end and start the same way.
QPainterPath crowdedSubpaths(int count, int spacing, quint32 seed)
{
    static const QPointF compass[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    std::minstd_rand dice(seed);
    QPainterPath path;
    for (int i = 0; i < count; ++i) {
        const QPointF start(spacing * int(dice() % 12), spacing * int(dice() % 8));
        path.moveTo(start);
        if (dice() % 4 == 0) {
            // The arc begins in the middle of the box's left side, so arcTo first draws a line of
            // half a spacing straight down from the start; the full turn then ends where that line
            // did.
            path.arcTo(QRectF(start, QSizeF(spacing, spacing)), 180, -360);
            continue;
        }
        QPointF point = start;
        // The limit is drawn anew before each pass: the first always runs, a second needs 1 or 2,
        // a third needs 2, and a fourth cannot come. Storing the limit in a variable would use up
        // fewer numbers and change the paths that follow.
        for (int segment = 0; segment <= int(dice() % 3); ++segment) {
            point += compass[dice() % 8] * spacing * 0.5;
            path.lineTo(point);
        }
    }
    return path;
}

} // namespace

class TestCutpathOptimizer : public QObject
{
    Q_OBJECT

private slots:
    void closedRectangle();
    void circleSamplesAndOvercut();
    void alignedSecondSubpathGetsPlainStart();
    void turnedSecondSubpathIsOriented();
    void orientationCorner_data();
    void orientationCorner();
    void adjustSpotsUsedUpAndReused();
    void smallAdjustAreaFallsBackToPlainStart();
    void toCommands_data();
    void toCommands();
    void orderPathsNearestFirst();
    void orderPathsAsAFullScan_data();
    void orderPathsAsAFullScan();
    void splitSubpaths();
    void straightening();
    void noPaths();
    void zeroKnifeLength();
    void farAwaySubpathIsDropped();
};

void TestCutpathOptimizer::closedRectangle()
{
    // Commands name y before x. At the corner (300, 100) the holder swings on a circle of radius
    // 2.8 about the corner at the adjust force: 0 degrees gives (302.8, 100) and PA100,303, 45
    // degrees gives (301.98, 101.98) and PA102,302, 90 degrees gives (300, 102.8) and PA103,300.
    const KAV_StickerCutPath cutPath(pathFrom("M100,100 L300,100 L300,200 L100,200 Z"));
    const QStringList commands = cutPath.getCutCommands(QSizeF(1, 1), "50", "10", 0);

    // The computed downward direction lies a hair beyond 90 degrees (the angle constants round
    // pi), so the first two swings need one step more than the third.
    const QStringList expected = {"FS50",
                                  // The blade is turned at the nearest spot of the margin strip, then the knife enters.
                                  "PA-23,100", "FS10", "PD-23,100", "PA-23,111", "PU-23,111", "FS50", "PA100,100",
                                  "PD100,100", "PA100,300", "FS10", "PA100,303", "PA101,303", "PA101,302", "PA102,302",
                                  "PA102,301", "PA103,301", "PA103,300", "FS50", "PA200,300", "FS10", "PA203,300",
                                  "PA203,299", "PA202,299", "PA202,298", "PA201,298", "PA201,297", "PA200,297", "FS50",
                                  "PA200,100", "FS10", "PA200,97", "PA199,97", "PA199,98", "PA198,98", "PA198,99",
                                  "PA197,100", "FS50", "PA100,100",
                                  // Run-out one and a half knife lengths past the end, then the knife is lifted.
                                  "PA96,100", "PU96,100"};
    QCOMPARE(commands, expected);
}

void TestCutpathOptimizer::circleSamplesAndOvercut()
{
    KAV_CutpathOptimizer optimizer({circle()}, sheetSettings());
    const QList<CutPoint> points = optimizer.getPoints();

    // Orientation block, then the samples; no corner swings on a circle.
    QCOMPARE(countOfType(points, CutPoint::AdjustForce), 1);
    QCOMPARE(points.at(7).type, int(CutPoint::Down));
    // Eight points of orientation come before the samples; three of overcut and the lift come
    // after them.
    const QList<CutPoint> samples = points.mid(8, points.size() - 8 - 4);
    // A quarter is 785.4 long, which makes ceil(785.4 / 10) = 79 samples: 78 steps of 10 and a
    // last one of 5.4.
    const double quarter = 2 * 3.14159265354 * 500 / 4;
    const int perPiece = int(std::ceil(quarter / 10));
    QCOMPARE(samples.size(), 4 * perPiece);
    // The holder runs one knife length ahead of the blade along the tangent, so its distance from
    // the centre is the hypotenuse of 500 and 2.8, about 500.008.
    const double holderRadius = std::hypot(500.0, 2.8);
    for (int i = 0; i < samples.size(); ++i) {
        QCOMPARE(samples.at(i).type, int(CutPoint::Move));
        const double radius = QLineF(samples.at(i).point, circleCentre).length();
        QVERIFY2(std::fabs(radius - holderRadius) < 0.3, qPrintable(QString::number(radius)));
        // Every piece of the circle ends with a shorter step onto its end.
        if (i > 0 && i % perPiece != perPiece - 1) {
            const double step = QLineF(samples.at(i - 1).point, samples.at(i).point).length();
            QVERIFY2(std::fabs(step - 10) < 0.5, qPrintable(QString::number(step)));
        }
    }

    // Overcut over the start at 2, 3 and 4 knife lengths, then the lift.
    const QPointF start = circleCentre - QPointF(500, 0);
    const double overcut[] = {5.6, 8.4, 11.2};
    for (int i = 0; i < 3; ++i) {
        const CutPoint& point = points.at(points.size() - 4 + i);
        QCOMPARE(point.type, int(CutPoint::Move));
        QVERIFY(std::fabs(QLineF(point.point, circleCentre).length() - 500) < 0.3);
        // This measures the chord, which for 11.2 along a circle of radius 500 is only about
        // 0.0002 shorter than the arc.
        QVERIFY(std::fabs(QLineF(point.point, start).length() - overcut[i]) < 0.1);
    }
    QCOMPARE(points.constLast().type, int(CutPoint::Up));
    QCOMPARE(points.constLast().point, points.at(points.size() - 2).point);
}

void TestCutpathOptimizer::alignedSecondSubpathGetsPlainStart()
{
    KAV_CutpathOptimizer optimizer({pathFrom("M0,100 L100,100 M110,100 L200,100")}, sheetSettings());
    const QList<CutPoint> points = optimizer.getPoints();

    // Equal end angles: the later subpath is cut first, the other follows with a plain start.
    QCOMPARE(countOfType(points, CutPoint::AdjustForce), 1);
    QCOMPARE(points.at(6).point, QPointF(110, 100));
    // Half a knife length past the start at 0, in the cutting direction: 2.8 / 2 = 1.4. A missing
    // point gives -1, which fails the next check as well.
    const int plain = points.indexOf({QPointF(1.4, 100), CutPoint::Move});
    QVERIFY(plain > 8);
    QCOMPARE(points.at(plain + 1), (CutPoint{QPointF(1.4, 100), CutPoint::Down}));
}

void TestCutpathOptimizer::turnedSecondSubpathIsOriented()
{
    // The stroke to the right has the smaller end angle, 0 against 90, and goes first. The next
    // start is only 10 away but turned by 90 degrees, so it gets an orientation block of its own.
    KAV_CutpathOptimizer optimizer({pathFrom("M0,100 L100,100 M100,110 L100,200")}, sheetSettings());
    QCOMPARE(countOfType(optimizer.getPoints(), CutPoint::AdjustForce), 2);
}

void TestCutpathOptimizer::orientationCorner_data()
{
    QTest::addColumn<QPointF>("direction");
    QTest::addColumn<QPointF>("corner");

    // k = 2.8, so the square at the spot (100, -23) has sides of 11.2.
    QTest::newRow("up to 90 degrees") << QPointF(1, 1) << QPointF(100, -23);
    // The stroke starts at the corner from which it runs into the square: heading down and left,
    // that is the top right corner, at 100 + 11.2.
    QTest::newRow("up to 180 degrees") << QPointF(-1, 1) << QPointF(111.2, -23);
    QTest::newRow("up to 270 degrees") << QPointF(-1, -1) << QPointF(111.2, -11.8);
    QTest::newRow("beyond 270 degrees") << QPointF(1, -1) << QPointF(100, -11.8);
}

void TestCutpathOptimizer::orientationCorner()
{
    QFETCH(QPointF, direction);
    QFETCH(QPointF, corner);

    KAV_CutpathOptimizer optimizer({}, sheetSettings());
    QPainterPath line(QPointF(100, 100));
    line.lineTo(QPointF(100, 100) + 50 * direction);
    const PathItem item(line, optimizer.settings());
    const QList<CutPoint> points = optimizer.knifeOrientation(item);

    QCOMPARE(points.size(), 8);
    QVERIFY(QLineF(points.at(0).point, corner).length() < 1e-9);
    const QList<int> types = {CutPoint::Move, CutPoint::AdjustForce,  CutPoint::Down, CutPoint::Move,
                              CutPoint::Up,   CutPoint::DefaultForce, CutPoint::Move, CutPoint::Down};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(points.at(i).type, types.at(i));
    // The stroke of four knife lengths runs in the start direction.
    const QLineF stroke(points.at(0).point, points.at(3).point);
    QVERIFY(std::fabs(stroke.length() - 11.2) < 1e-9);
    // angleTo answers from 0 to just under 360, so a tiny deviation to the other side shows as
    // nearly 360.
    QVERIFY(std::fabs(stroke.angleTo(QLineF(QPointF(), direction))) < 1e-6
            || std::fabs(stroke.angleTo(QLineF(QPointF(), direction)) - 360) < 1e-6);
    QCOMPARE(points.at(6).point, QPointF(100, 100));
}

void TestCutpathOptimizer::adjustSpotsUsedUpAndReused()
{
    KAV_CutpathOptimizer optimizer({}, sheetSettings());
    const PathItem item(pathFrom("M100,100 L200,100"), optimizer.settings());

    // 95 spots in one row, 16.8 apart; nearest first, each used once.
    for (int i = 0; i < 95; ++i) {
        // The optimizer remembers used spots between calls, so the same item gets a new one each
        // time, the last at 100 + 94 * 16.8 = 1679.2. After that the spots are handed out again
        // from the nearest on.
        const QPointF spot = optimizer.knifeOrientation(item).constFirst().point;
        QVERIFY2(QLineF(spot, QPointF(100 + i * 16.8, -23)).length() < 1e-9,
                 qPrintable(QString("spot %1 at %2").arg(i).arg(spot.x())));
    }
    QCOMPARE(optimizer.knifeOrientation(item).constFirst().point, QPointF(100, -23));
    QVERIFY(QLineF(optimizer.knifeOrientation(item).constFirst().point, QPointF(116.8, -23)).length() < 1e-9);
}

void TestCutpathOptimizer::smallAdjustAreaFallsBackToPlainStart()
{
    CutpathSettings settings = sheetSettings();
    // A height of 16 is below the 16.8 a spot takes, so there is none, although the square of 11.2
    // alone would fit.
    settings.adjustArea = QRectF(0, 0, 100, 16);
    KAV_CutpathOptimizer optimizer({pathFrom("M10,10 L110,10")}, settings);
    const QList<CutPoint> points = optimizer.getPoints();
    QCOMPARE(points.at(0), (CutPoint{QPointF(11.4, 10), CutPoint::Move}));
    QCOMPARE(points.at(1), (CutPoint{QPointF(11.4, 10), CutPoint::Down}));
    QCOMPARE(countOfType(points, CutPoint::AdjustForce), 0);
}

void TestCutpathOptimizer::toCommands_data()
{
    QTest::addColumn<QSizeF>("scale");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<CutPoint>("point");
    QTest::addColumn<QString>("command");

    const QSizeF scale(3.37, 3.37);
    // The types are given as plain numbers, so renumbering them breaks these rows. y comes first:
    // 200 * 3.37 = 674, then 100 * 3.37 = 337.
    QTest::newRow("scaled move") << scale << 0.0 << QPointF() << CutPoint{{100, 200}, 0} << "PA674,337";
    QTest::newRow("knife up") << scale << 0.0 << QPointF() << CutPoint{{100, 200}, 1} << "PU674,337";
    QTest::newRow("knife down") << scale << 0.0 << QPointF() << CutPoint{{100, 200}, 2} << "PD674,337";
    QTest::newRow("default force") << scale << 0.0 << QPointF() << CutPoint{{100, 200}, 3} << "FS50";
    QTest::newRow("adjust force") << scale << 0.0 << QPointF() << CutPoint{{100, 200}, 4} << "FS10";
    QTest::newRow("rotated about the origin") << scale << 90.0 << QPointF() << CutPoint{{100, 200}, 0} << "PA337,-674";
    // y is 10 * 3 + 7 = 37 and x is 10 * 2 + 5 = 25; adding the offset first would give 51 and 30.
    QTest::newRow("offset after scaling") << QSizeF(2, 3) << 0.0 << QPointF(5, 7) << CutPoint{{10, 10}, 0} << "PA37,25";
    QTest::newRow("halves round upward") << QSizeF(1, 1) << 0.0 << QPointF() << CutPoint{{-2.5, 2.5}, 0} << "PA3,-2";
}

void TestCutpathOptimizer::toCommands()
{
    QFETCH(QSizeF, scale);
    QFETCH(double, rotation);
    QFETCH(QPointF, offset);
    QFETCH(CutPoint, point);
    QFETCH(QString, command);

    CutpathSettings settings = sheetSettings(scale);
    settings.rotateAngle = rotation;
    settings.offset = offset;
    const KAV_CutpathOptimizer optimizer({}, settings);
    QCOMPARE(optimizer.toCommands({point}), (QStringList{"FS50", command}));
    QCOMPARE(optimizer.toCommands({}), QStringList());
}

void TestCutpathOptimizer::orderPathsNearestFirst()
{
    const KAV_CutpathOptimizer optimizer({}, sheetSettings());
    const std::vector<PathItem> items = optimizer.splitSubpaths(pathFrom("M0,0 L10,0 M500,0 L510,0 M20,0 L30,0"));
    QCOMPARE(int(items.size()), 3);

    // All end angles are equal, so the last inserted comes first; then the nearest start.
    const std::vector<PathItem> ordered = optimizer.orderPaths(items);
    QCOMPARE(int(ordered.size()), 3);
    QCOMPARE(ordered.at(0).startPoint(), QPointF(20, 0));
    // The first cut ends at (30, 0), which is 30 from this start and 470 from the one at 500, with
    // no turn to either.
    QCOMPARE(ordered.at(1).startPoint(), QPointF(0, 0));
    QCOMPARE(ordered.at(2).startPoint(), QPointF(500, 0));
}

void TestCutpathOptimizer::orderPathsAsAFullScan_data()
{
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<double>("width");

    // 400 subpaths fall on 12 by 8 = 96 start points, on average four to a start, so equal costs
    // have to be settled by the order in the map.
    QTest::newRow("crowded") << crowdedSubpaths(400, 20, 1) << 1844.0;
    QTest::newRow("sparse") << crowdedSubpaths(300, 150, 2) << 1844.0;
    QTest::newRow("few") << crowdedSubpaths(12, 40, 3) << 1844.0;
    QPainterPath star;
    // Every remaining start is at the same distance from the end just reached, so only the
    // direction factor and the rule for ties decide.
    for (int i = 0; i < 24; ++i) {
        star.moveTo(500, 500);
        star.lineTo(QPointF(500, 500) + 100 * QPointF(std::cos(i * 0.5), std::sin(i * 0.5)));
    }
    QTest::newRow("all from one point") << star << 1844.0;
    // Costs that are no distances: infinite, or no number where two ends meet.
    QTest::newRow("no width") << crowdedSubpaths(60, 20, 4) << 0.0;
    // Costs turn negative here, so the lowest belongs to far starts with sharp turns; the ordering
    // must follow the formula even then.
    QTest::newRow("negative width") << crowdedSubpaths(60, 20, 5) << -1844.0;
}

void TestCutpathOptimizer::orderPathsAsAFullScan()
{
    QFETCH(QPainterPath, path);
    QFETCH(double, width);

    CutpathSettings settings = sheetSettings();
    settings.fullArea.setWidth(width);
    const KAV_CutpathOptimizer optimizer({}, settings);
    const std::vector<PathItem> items = optimizer.splitSubpaths(path);
    std::vector<QPainterPath> ordered;
    for (const PathItem& item : optimizer.orderPaths(items))
        ordered.push_back(item.path());
    QCOMPARE(ordered, orderedByFullScan(items, width));
}

void TestCutpathOptimizer::splitSubpaths()
{
    const KAV_CutpathOptimizer optimizer({}, sheetSettings());
    QCOMPARE(int(optimizer.splitSubpaths(QPainterPath()).size()), 0);
    QCOMPARE(int(optimizer.splitSubpaths(QPainterPath(QPointF(5, 5))).size()), 0);

    QPainterPath path(QPointF(0, 0));
    path.lineTo(10, 0);
    path.cubicTo(20, 0, 20, 10, 10, 10);
    path.moveTo(50, 50);
    path.lineTo(60, 50);
    // A lone move at the end (a collapsed canvas border, for instance) is no cut.
    path.moveTo(70, 70);
    const std::vector<PathItem> items = optimizer.splitSubpaths(path);
    QCOMPARE(int(items.size()), 2);
    // One move, one line and a cubic, which QPainterPath stores as three elements.
    QCOMPARE(items.at(0).elementCount(), 5);
    QCOMPARE(items.at(0).elementType(2), QPainterPath::CurveToElement);
    QCOMPARE(items.at(1).elementCount(), 2);
    QCOMPARE(items.at(1).startPoint(), QPointF(50, 50));
}

void TestCutpathOptimizer::straightening()
{
    CutpathSettings settings = sheetSettings();
    settings.straightenLines = true;
    const KAV_CutpathOptimizer optimizer({}, settings);
    // The point at 0.01 leaves the line by about 0.06 degrees, so the three pieces merge into one
    // to (30, 0). The right angle there stays, and the curve keeps its three elements: 1 + 1 + 1 +
    // 3 = 6.
    const PathItem item(pathFrom("M0,0 L10,0 L20,0.01 L30,0 L30,10 C40,10 40,20 30,20"), settings);
    const QPainterPath straight = optimizer.straightened(item).path();
    QCOMPARE(straight.elementCount(), 6);
    QCOMPARE(QPointF(straight.elementAt(1)), QPointF(30, 0));
    QCOMPARE(QPointF(straight.elementAt(2)), QPointF(30, 10));
    QCOMPARE(straight.elementAt(3).type, QPainterPath::CurveToElement);
}

void TestCutpathOptimizer::noPaths()
{
    KAV_CutpathOptimizer optimizer({}, sheetSettings());
    // Has to be announced before the call; Qt Test also fails a test whose announced message never
    // comes.
    QTest::ignoreMessage(QtWarningMsg, "KAV_CutpathOptimizer::getPoints() no paths given!");
    QVERIFY(optimizer.getPoints().isEmpty());

    const KAV_StickerCutPath empty;
    QCOMPARE(empty.getCutCommands(QSizeF(1, 1), "50", "10", 0), QStringList());
}

void TestCutpathOptimizer::zeroKnifeLength()
{
    CutpathSettings settings = sheetSettings();
    settings.knifeLen = 0;
    KAV_CutpathOptimizer optimizer({pathFrom("M100,100 L300,100 L300,200")}, settings);
    const QByteArray stars(80, '*');
    // Each call covers one message, and the row of stars is printed before and after the warning,
    // so it is announced twice.
    QTest::ignoreMessage(QtWarningMsg, stars.constData());
    QTest::ignoreMessage(QtWarningMsg,
                         "KAV_CutpathOptimizer::getPoints(): knifeLen is 0! This must be "
                         "misconfiguration, setting to 2.8 and going on. FIX THIS!");
    QTest::ignoreMessage(QtWarningMsg, stars.constData());
    const QList<CutPoint> points = optimizer.getPoints();

    KAV_CutpathOptimizer reference({pathFrom("M100,100 L300,100 L300,200")}, sheetSettings());
    QCOMPARE(points, reference.getPoints());
}

void TestCutpathOptimizer::farAwaySubpathIsDropped()
{
    KAV_CutpathOptimizer optimizer({pathFrom("M0,0 C1e9,0 1e9,1e9 0,1e9 M10,10 L20,10")}, sheetSettings());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^KAV_CutpathOptimizer::getPoints\\(\\) subpath of "
                                            "length .* dropped$"));
    const QList<CutPoint> points = optimizer.getPoints();
    QCOMPARE(points.at(6).point, QPointF(10, 10));
    // Run-out of the short line: 20 + 1.5 * 2.8 = 24.2. Being last, it shows that no cut of the
    // huge curve follows.
    QCOMPARE(points.constLast().point, QPointF(24.2, 10));
}

VELA_TEST_MAIN(TestCutpathOptimizer)
#include "tst_kav_cutpathoptimizer.moc"
