#include "KAV_OutlineCheck.h"
#include "KAV_PathDataParser.h"
#include "KAV_SheetClip.h"
#include "KAV_StickerCutPath.h"
#include "VelaTestMain.h"

#include <QPainterPath>

#include <cmath>

namespace {

const QRectF sheet(0, 0, 1844, 1240);

QPainterPath pathFrom(const QString& data)
{
    QPainterPath path;
    if (!KAV_PathDataParser::parsePathData(data, path))
        qFatal("bad test path %s", qPrintable(data));
    return path;
}

QList<QRectF> subpathBounds(const QPainterPath& path)
{
    QList<QRectF> rects;
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        rects << polygon.boundingRect();
    return rects;
}

// Within a pixel: where a curve leaves the sheet it is cut straight over half a pixel at most.
bool near(const QRectF& a, const QRectF& b)
{
    return std::abs(a.left() - b.left()) <= 1 && std::abs(a.right() - b.right()) <= 1
        && std::abs(a.top() - b.top()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
}

} // namespace

// Cut lines as the sheet takes them: what lies beyond it is dropped before the knife's steps
// are worked out, so a curve drawn towards a far point costs only its part on the sheet.
class TestSheetClip : public QObject
{
    Q_OBJECT

private slots:
    void clipped_data();
    void clipped();
    void insideStaysAsDrawn_data();
    void insideStaysAsDrawn();
    void farCurvesCutOnlyOnTheSheet_data();
    void farCurvesCutOnlyOnTheSheet();
};

void TestSheetClip::clipped_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<QList<QRectF>>("subpaths");

    QTest::newRow("line leaving and coming back")
        << "M100,100 L3000,100 L3000,200 L100,200" << QList<QRectF>{{100, 100, 1744, 0}, {100, 200, 1744, 0}};
    QTest::newRow("wholly beyond the sheet") << "M-500,-500 L-100,-100 L-100,-400 Z" << QList<QRectF>{};
    QTest::newRow("across a corner") << "M-100,1000 L1000,-100" << QList<QRectF>{{0, 0, 900, 900}};
    QTest::newRow("along the edge") << "M0,0 L1844,0 L1844,1240" << QList<QRectF>{{0, 0, 1844, 1240}};
    // Its centre on the right edge: the half on the sheet, from the top down.
    QTest::newRow("circle cut by the edge")
        << "M1844,400 a200,200 0 1,0 0,400 a200,200 0 1,0 0,-400" << QList<QRectF>{{1644, 400, 200, 400}};
    QTest::newRow("curve through a far point")
        << "M525,598 Q525,800000 170,598" << QList<QRectF>{{525, 598, 0, 642}, {170, 598, 0, 642}};
}

void TestSheetClip::clipped()
{
    QFETCH(QString, data);
    QFETCH(QList<QRectF>, subpaths);

    const QPainterPath clipped = KAV_SheetClip(sheet).clipped(pathFrom(data));
    const QList<QRectF> found = subpathBounds(clipped);
    QCOMPARE(found.size(), subpaths.size());
    for (int i = 0; i < found.size(); ++i)
        QVERIFY2(near(found.at(i), subpaths.at(i)),
                 qPrintable(QString("subpath %1: %2,%3 %4x%5")
                                .arg(i)
                                .arg(found.at(i).x())
                                .arg(found.at(i).y())
                                .arg(found.at(i).width())
                                .arg(found.at(i).height())));
    if (!clipped.isEmpty())
        QVERIFY(sheet.adjusted(-0.5, -0.5, 0.5, 0.5).contains(clipped.boundingRect()));
}

void TestSheetClip::insideStaysAsDrawn_data()
{
    QTest::addColumn<QString>("outline");

    for (const char* name : {"circle", "hexagon", "hexagons", "rect", "roundrect", "square"})
        QTest::newRow(name) << QString(":/templates/%1.svg").arg(name);
    QTest::newRow("test print") << ":/testprint/testprint.svg";
    QTest::newRow("calibration") << ":/calibration/calibration.svg";
}

// Outlines drawn on the sheet are cut element for element as before.
void TestSheetClip::insideStaysAsDrawn()
{
    QFETCH(QString, outline);

    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVG(outline));
    const QPainterPath drawn = cutPath.painterPath();
    const QPainterPath clipped = KAV_SheetClip(sheet).clipped(drawn);
    QCOMPARE(clipped.elementCount(), drawn.elementCount());
    for (int i = 0; i < drawn.elementCount(); ++i) {
        QCOMPARE(clipped.elementAt(i).type, drawn.elementAt(i).type);
        QCOMPARE(QPointF(clipped.elementAt(i)), QPointF(drawn.elementAt(i)));
    }
}

void TestSheetClip::farCurvesCutOnlyOnTheSheet_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("mostCommands");

    QTest::newRow("quadratic towards y 800,000") << "M525,598 Q525,800000 170,598" << 400;
    QTest::newRow("two such curves") << "M525,598 Q525,800000 170,598 M600,600 Q-900000,600 700,700" << 800;
    QTest::newRow("cubic towards 1e15") << "M100,100 C1e15,1e15 -1e15,1e15 200,100" << 400;
    QTest::newRow("wholly beyond, 1e300 long") << "M-10,-10 C-1e300,-1e300 1e300,-1e300 10,-10" << 0;
}

// The knife commands of a curve through a far point are those of its part on the sheet, and
// the count the upload check reckons with bounds them.
void TestSheetClip::farCurvesCutOnlyOnTheSheet()
{
    QFETCH(QString, data);
    QFETCH(int, mostCommands);

    const KAV_StickerCutPath cutPath(pathFrom(data));
    const QStringList commands = cutPath.getCutCommands(QSizeF(3.3666666666666667, 3.3766666666666665), "60", "20", 0);
    QVERIFY2(commands.size() <= mostCommands, qPrintable(QString::number(commands.size())));
    QVERIFY(cutPath.cutCommandCount() >= commands.size());
    QVERIFY(cutPath.cutCommandCount() <= KAV_OutlineCheck::maximumCutCommands);
}

VELA_TEST_MAIN(TestSheetClip)
#include "tst_kav_sheetclip.moc"
