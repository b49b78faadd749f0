// The simulator's measure of a cut: the knife's track against the dotted cut line printed on the
// sheet, whatever red the picture holds.
#include "KAV_StickerCutPath.h"
#include "SimCutReport.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QPainter>

#include <cmath>
#include <functional>

namespace {

const SimSheetPlacement placement(QPointF(2400, 1800), 0.3, 12);

// A grey sheet picture, with whatever paint adds, without outlines.
QImage greyPicture(const std::function<void(QPainter&)>& paint = nullptr)
{
    QImage picture(VelaPrinter::printSize(), QImage::Format_RGB32);
    picture.fill(QColor(128, 128, 128));
    if (paint) {
        QPainter painter(&picture);
        painter.setPen(Qt::NoPen);
        paint(painter);
    }
    return picture;
}

QPolygonF star(const QPointF& centre, double outer, double inner)
{
    QPolygonF points;
    for (int i = 0; i < 10; ++i) {
        const double angle = i * M_PI / 5 - M_PI / 2;
        const double radius = i % 2 ? inner : outer;
        points << centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
    }
    return points;
}

// Red areas inside and outside the circle outline, clear of it.
void paintRedAreas(QPainter& painter)
{
    painter.setBrush(QColor(255, 0, 0));
    painter.drawPolygon(star(QPointF(922, 630), 420, 170));
    painter.drawRect(QRect(1480, 100, 300, 1000));
    painter.drawEllipse(QRectF(40, 80, 300, 300));
}

QImage redAreasBesideTheLine()
{
    return greyPicture(paintRedAreas);
}

// Bands across the line: the pure red one hides it, the nearly pure one does not.
QImage redBandsAcrossTheLine()
{
    return greyPicture([](QPainter& painter) {
        paintRedAreas(painter);
        painter.fillRect(QRect(900, 60, 24, 200), QColor(250, 10, 10));
        painter.fillRect(QRect(300, 610, 260, 18), QColor(255, 0, 0));
    });
}

// A dark red star larger than the circle: the line runs over it.
QImage lineOverRed()
{
    return greyPicture([](QPainter& painter) {
        painter.setBrush(QColor(224, 16, 16));
        painter.drawPolygon(star(QPointF(922, 630), 900, 560));
    });
}

// Red as pure as the line's own hides its left half.
QImage lineUnderPureRed()
{
    return greyPicture([](QPainter& painter) { painter.fillRect(QRect(0, 0, 860, 1240), QColor(255, 0, 0)); });
}

QImage testPrint()
{
    return QImage(":/testprint/testprint.jpg").convertToFormat(QImage::Format_RGB32);
}

KAV_StickerCutPath outline(const QString& file)
{
    return KAV_StickerCutPath(file, "outline.svg", 0, VelaPrinter::printSize());
}

// The sheet as the cutter holds it, its cut line printed.
QImage printedSheet(const QImage& picture, const KAV_StickerCutPath& path, int lineWidth = 1)
{
    return VelaPrinter::prepareImage(picture, path, lineWidth).mirrored(true, true);
}

// A knife that followed the path shifted by shift: the nose cut first, then the outline.
QVector<SimDragKnife::Stroke> trackOf(const KAV_StickerCutPath& path, const QPointF& shift)
{
    SimDragKnife::Stroke nose;
    nose.down = true;
    nose.points << placement.toSteps(QPointF(1000, 8)) << placement.toSteps(QPointF(200, 8));
    QVector<SimDragKnife::Stroke> strokes{nose};
    const QPainterPath painterPath = path.painterPath();
    SimDragKnife::Stroke cut;
    cut.down = true;
    for (int i = 0; i <= 4000; ++i)
        cut.points << placement.toSteps(painterPath.pointAtPercent(i / 4000.0) + shift);
    strokes << cut;
    return strokes;
}

} // namespace

class TestSimCutReport : public QObject
{
    Q_OBJECT

private slots:
    void redInThePictureDoesNotChangeTheMeasure_data();
    void redInThePictureDoesNotChangeTheMeasure();
    void sheetWithoutCutLineSaysSo();
};

void TestSimCutReport::redInThePictureDoesNotChangeTheMeasure_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("outlineFile");
    QTest::addColumn<QPointF>("shift");
    const QString circle = ":/templates/circle.svg";
    QTest::newRow("red areas, knife on the line") << redAreasBesideTheLine() << circle << QPointF(0, 0);
    QTest::newRow("red areas, knife 2 px off") << redAreasBesideTheLine() << circle << QPointF(1.2, -1.6);
    QTest::newRow("red bands across the line") << redBandsAcrossTheLine() << circle << QPointF(0.6, 0.8);
    QTest::newRow("red bands, knife 4 px off") << redBandsAcrossTheLine() << circle << QPointF(0, 4);
    QTest::newRow("test print, red flowers") << testPrint() << ":/testprint/testprint.svg" << QPointF(0.6, -0.8);
    QTest::newRow("line over dark red") << lineOverRed() << circle << QPointF(1.2, 1.6);
    QTest::newRow("line under pure red") << lineUnderPureRed() << circle << QPointF(0.6, -0.8);
    QTest::newRow("pure red, knife 4 px off") << lineUnderPureRed() << circle << QPointF(-4, 0);
}

void TestSimCutReport::redInThePictureDoesNotChangeTheMeasure()
{
    QFETCH(QImage, picture);
    QFETCH(QString, outlineFile);
    QFETCH(QPointF, shift);
    const KAV_StickerCutPath path = outline(outlineFile);
    QVERIFY(!path.isEmpty());
    const double offTheLine = std::hypot(shift.x(), shift.y());
    const SimCutReport grey(printedSheet(greyPicture(), path), placement, trackOf(path, shift));
    const SimCutReport red(printedSheet(picture, path), placement, trackOf(path, shift));
    QVERIFY(grey.hasCutLine() && red.hasCutLine());
    // Dots sit on whole pixels, up to a pixel's half diagonal off the path they mark.
    QVERIFY2(std::abs(grey.maxDeviation() - offTheLine) <= 1.0, qPrintable(grey.summary()));
    QVERIFY2(std::abs(red.maxDeviation() - grey.maxDeviation()) <= 0.5,
             qPrintable(red.summary() + " / grey: " + grey.summary()));
    QVERIFY2(std::abs(red.meanDeviation() - grey.meanDeviation()) <= 0.5, qPrintable(red.summary()));
    QVERIFY(red.percentile95Deviation() <= red.maxDeviation());
    QVERIFY2(red.lineCoverage() > 0.95 && grey.lineCoverage() > 0.95, qPrintable(red.summary()));
    QCOMPARE(red.toJson().value("cutLinePrinted").toBool(), true);
}

void TestSimCutReport::sheetWithoutCutLineSaysSo()
{
    const KAV_StickerCutPath path = outline(":/templates/circle.svg");
    const SimCutReport report(printedSheet(redAreasBesideTheLine(), path, 0), placement, trackOf(path, QPointF()));
    QVERIFY(!report.hasCutLine());
    QVERIFY(report.summary().contains("no cut line printed"));
    QVERIFY(report.summary().contains("stickerDrawCutPath"));
    const QJsonObject json = report.toJson();
    QCOMPARE(json.value("cutLinePrinted").toBool(true), false);
    QVERIFY(!json.contains("maxDeviationPixels"));
    QVERIFY(!json.contains("lineCoverage"));
}

VELA_TEST_MAIN(TestSimCutReport)
#include "tst_simcutreport.moc"
