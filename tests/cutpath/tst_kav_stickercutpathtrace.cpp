/*
 * Saves pictures of a disc to a temporary directory, has KAV_StickerCutPath trace them, and
 * compares the bounds of the outline with where the disc should lie on the canvas. The expected
 * places depend on the registration mark settings made once before the first test. The modes
 * decide what counts as motif: the transparency, everything that is not white, or what differs
 * from the corner's colour. JPEG and scaling blur the edges, so places are compared within a
 * tolerance.
 */
#include "CutpathTestPictures.h"
#include "KAV_StickerCutPath.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QTemporaryDir>

using CutpathTestPictures::disc;

namespace {

const QSize canvas(1844, 1240);
// A 600 x 400 picture fits the canvas inside the 50-pixel margin at 2.85 times its size,
// 67 pixels from the left and just below the registration marks (60 + 6 pixels).
const QRectF placedDisc(922 - 427.5, 636 - 427.5, 855, 855);
// The height decides the scale: 1240 less 50 above and below is 1140, and 1140 / 400 = 2.85, while
// the width would allow 1744 / 600 = 2.9. The width becomes 1710 and leaves (1844 - 1710) / 2 = 67
// on each side. The centre is then 67 + 855 = 922 across and 66 + 570 = 636 down, that of the disc
// too.
const QRectF placedPicture(67, 66, 1710, 1140);

QList<QRectF> outlines(const KAV_StickerCutPath& cutPath)
{
    QList<QRectF> rects;
    for (const QPolygonF& polygon : cutPath.painterPath().toSubpathPolygons())
        rects << polygon.boundingRect();
    return rects;
}

// Compares the four edges rather than position and size, so the tolerance holds for each side by
// itself.
bool near(const QRectF& actual, const QRectF& expected, double tolerance)
{
    return qAbs(actual.left() - expected.left()) <= tolerance && qAbs(actual.top() - expected.top()) <= tolerance
        && qAbs(actual.right() - expected.right()) <= tolerance
        && qAbs(actual.bottom() - expected.bottom()) <= tolerance;
}

QString describe(const QRectF& rect)
{
    return QString("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestStickerCutPathTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tracesTheMotif_data();
    void tracesTheMotif();
    void jpegInTransparentModeIsTracedAsWhite();
    void whiteModeNeverCutsTheCanvasBorder();
    void cutIncreaseGrowsTheOutline_data();
    void cutIncreaseGrowsTheOutline();
    void svgModeIsNotTraced();
    void unreadablePicture();

private:
    QString m_transparentPng;
    QString m_whiteJpeg;
    QString m_greyJpeg;
    // Holds the pictures for the whole run and deletes them along with the test object. Table rows
    // give file names relative to it.
    QTemporaryDir m_dir;
};

// Qt Test calls this once before the other slots. The two settings put the upper edge of a placed
// picture at 60 + 6 = 66; with other values the expected rectangles would not hold.
void TestStickerCutPathTrace::initTestCase()
{
    VelaSettings::instance()->setStickerNoseHeight(60);
    VelaSettings::instance()->setStickerNoseStrength(6);
    m_transparentPng = m_dir.filePath("disc.png");
    m_whiteJpeg = m_dir.filePath("disc-on-white.jpg");
    m_greyJpeg = m_dir.filePath("disc-on-grey.jpg");
    QVERIFY(disc(Qt::transparent, QColor(40, 90, 200)).save(m_transparentPng));
    // JPEG has no alpha channel, so the disc is drawn on an opaque ground. Its compression also
    // leaves slightly uneven colours around the edge, which the tracing has to bear.
    QVERIFY(disc(Qt::white, QColor(200, 40, 60)).convertToFormat(QImage::Format_RGB32).save(m_whiteJpeg, "JPEG", 90));
    QVERIFY(disc(QColor(180, 180, 180), QColor(200, 40, 60))
                .convertToFormat(QImage::Format_RGB32)
                .save(m_greyJpeg, "JPEG", 90));
}

void TestStickerCutPathTrace::tracesTheMotif_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QRectF>("outline");

    QTest::newRow("transparent PNG") << "disc.png"
                                     << "transparent" << placedDisc;
    QTest::newRow("white around the motif") << "disc-on-white.jpg"
                                            << "white" << placedDisc;
    QTest::newRow("outline of the motif") << "disc-on-white.jpg"
                                          << "outline" << placedDisc;
    // The heuristic takes the canvas colour from the corner; a grey picture background is
    // foreground then, so the whole picture is cut out.
    QTest::newRow("outline of a picture with a background") << "disc-on-grey.jpg"
                                                            << "outline" << placedPicture;
}

void TestStickerCutPathTrace::tracesTheMotif()
{
    QFETCH(QString, picture);
    QFETCH(QString, mode);
    QFETCH(QRectF, outline);

    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendPNG(m_dir.filePath(picture), mode, 0, canvas));
    const QList<QRectF> rects = outlines(cutPath);
    // Exactly one outline: a stray speck or a traced canvas border would add another.
    QCOMPARE(rects.size(), 1);
    // 2.5 canvas pixels are less than one pixel of the picture, which covers 2.85 of them.
    QVERIFY2(near(rects.at(0), outline, 2.5), qPrintable(describe(rects.at(0))));
}

void TestStickerCutPathTrace::jpegInTransparentModeIsTracedAsWhite()
{
    KAV_StickerCutPath transparent;
    QVERIFY(transparent.appendPNG(m_whiteJpeg, "transparent", 16, canvas));
    KAV_StickerCutPath white;
    QVERIFY(white.appendPNG(m_whiteJpeg, "white", 16, canvas));
    // Two empty outlines would compare equal, so the comparison counts only once something was
    // traced.
    QVERIFY(!white.isEmpty());
    QCOMPARE(transparent.painterPath(), white.painterPath());
}

void TestStickerCutPathTrace::whiteModeNeverCutsTheCanvasBorder()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendPNG(m_whiteJpeg, "white", 16, canvas));
    const QPainterPath path = cutPath.painterPath();
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        // A move cuts nothing, so only lines and curves have to keep away from the border. The
        // control points of curves are elements too and are held to the same limit.
        if (e.isMoveTo())
            continue;
        QVERIFY2(e.x > 1 && e.y > 1 && e.x < canvas.width() - 1 && e.y < canvas.height() - 1,
                 qPrintable(QString("element %1 at %2,%3").arg(i).arg(e.x).arg(e.y)));
    }
    // The disc alone is left; a border that was traced as well would make it two.
    QCOMPARE(outlines(cutPath).size(), 1);
}

void TestStickerCutPathTrace::cutIncreaseGrowsTheOutline_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("increase");

    // Nine rows, three amounts for each way of finding the motif, since each has to grow the
    // outline alike.
    for (const int increase : {8, 16, 30}) {
        const QByteArray n = QByteArray::number(increase);
        QTest::newRow("transparent " + n) << "disc.png"
                                          << "transparent" << increase;
        QTest::newRow("white " + n) << "disc-on-white.jpg"
                                    << "white" << increase;
        QTest::newRow("outline " + n) << "disc-on-white.jpg"
                                      << "outline" << increase;
    }
}

void TestStickerCutPathTrace::cutIncreaseGrowsTheOutline()
{
    QFETCH(QString, picture);
    QFETCH(QString, mode);
    QFETCH(int, increase);

    KAV_StickerCutPath grown;
    QVERIFY(grown.appendPNG(m_dir.filePath(picture), mode, increase, canvas));
    const QList<QRectF> rects = outlines(grown);
    QCOMPARE(rects.size(), 1);
    // The exponential blur fades to 2/255 over its radius (half the increase on a half-size
    // copy); a channel still drops below 238 about 0.4 of the increase away, on every side.
    const QRectF rect = rects.at(0);
    // The differences are turned so that growing outwards is positive on all four sides. An
    // outline that merely moved would show a negative side.
    const double growth[] = {placedDisc.left() - rect.left(), placedDisc.top() - rect.top(),
                             rect.right() - placedDisc.right(), rect.bottom() - placedDisc.bottom()};
    for (const double side : growth) {
        // The band around 0.4 of the increase: for 16 the expected 6.4 may lie between 2.5 and
        // 10.3. Even for 8 the lower end is 0.5, so an outline that did not grow fails.
        QVERIFY2(side > 0.25 * increase - 1.5 && side < 0.55 * increase + 1.5,
                 qPrintable(QString("grown by %1 for %2: %3").arg(side).arg(increase).arg(describe(rect))));
    }
}

// The same picture is traced in transparent mode elsewhere, so it is the mode that is refused
// here, both as the bare word and as the name of an SVG file.
void TestStickerCutPathTrace::svgModeIsNotTraced()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(!cutPath.appendPNG(m_transparentPng, "svg", 16, canvas));
    QVERIFY(!cutPath.appendPNG(m_transparentPng, "circle.svg", 16, canvas));
    QVERIFY(cutPath.isEmpty());
}

// A file that cannot be loaded gives false and leaves the outline empty.
void TestStickerCutPathTrace::unreadablePicture()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(!cutPath.appendPNG(m_dir.filePath("missing.png"), "white", 16, canvas));
    QVERIFY(cutPath.isEmpty());
}

VELA_TEST_MAIN(TestStickerCutPathTrace)
#include "tst_kav_stickercutpathtrace.moc"
