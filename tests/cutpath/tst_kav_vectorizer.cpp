/*
 * Checks how KAV_Vectorizer turns 1-bit images into closed painter paths by way of potrace. Test
 * images are painted as rectangles, whose traced bounds are known to the pixel, and set bits are
 * the foreground. One test looks at the words of the bitmap handed to potrace; the others look at
 * the path that comes back, above all at which outlines are dropped and whether the rest are
 * closed.
 */
#include "KAV_Vectorizer.h"
#include "VelaTestMain.h"

#include <QPainter>

namespace {

// A 1-bit image whose set bits are the black pixels painted into it.
QImage monoImage(const QSize& size, const QList<QRect>& setAreas, bool inverted = false)
{
    // Inverted, the areas become holes in a foreground that fills the whole image.
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(inverted ? Qt::black : Qt::white);
    QPainter painter(&picture);
    for (const QRect& area : setAreas)
        painter.fillRect(area, inverted ? Qt::white : Qt::black);
    painter.end();
    // The mask has its bits set where the picture is black. It comes with the least significant
    // bit first, so it is converted to Format_Mono, which begins with the most significant.
    return picture.createMaskFromColor(0xff000000, Qt::MaskInColor).convertToFormat(QImage::Format_Mono);
}

QList<QPolygonF> subpaths(const QPainterPath& path)
{
    return path.toSubpathPolygons();
}

bool onBorder(const QPointF& point, const QSize& size)
{
    // Outlines run along pixel edges, so coordinates go from 0 up to and including the width and
    // height.
    return point.x() <= 0 || point.y() <= 0 || point.x() >= size.width() || point.y() >= size.height();
}

} // namespace

class TestVectorizer : public QObject
{
    Q_OBJECT

private slots:
    void bitmapRowsAreBigEndianWords();
    void tracesAShape();
    void dropsSpecks_data();
    void dropsSpecks();
    void borderCornersAreDropped();
    void everyOutlineIsClosed();
    void emptyImage();
};

// With words of 64 bits the image is 70 wide and takes two words a row. Pixels 0 and 63 are the
// highest and lowest bit of the first word, 64 and 69 the highest and the sixth of the second.
// Copying the bytes of a row unchanged would reverse them within each word on a little-endian
// machine.
void TestVectorizer::bitmapRowsAreBigEndianWords()
{
    const int bits = int(sizeof(potrace_word) * 8);
    QImage image(bits + 6, 3, QImage::Format_Mono);
    image.fill(0);
    for (const int x : {0, bits - 1, bits, bits + 5})
        image.setPixel(x, 1, 1);

    const KAV_Vectorizer::Bitmap bitmap = KAV_Vectorizer::bitmapFromImage(image);
    QVERIFY(bitmap);
    QCOMPARE(bitmap->w, bits + 6);
    QCOMPARE(bitmap->h, 3);
    QCOMPARE(bitmap->dy, 2);
    const potrace_word top = potrace_word(1) << (bits - 1);
    QCOMPARE(bitmap->map[0], potrace_word(0));
    QCOMPARE(bitmap->map[1], potrace_word(0));
    // Row 1 begins at index dy, here 2. The rows above and below have to stay 0, as do the unused
    // bits after the sixth.
    QCOMPARE(bitmap->map[2], top | 1);
    QCOMPARE(bitmap->map[3], top | (top >> 5));
    QCOMPARE(bitmap->map[4], potrace_word(0));
}

void TestVectorizer::tracesAShape()
{
    const QPainterPath path = KAV_Vectorizer::vectorizeImage(monoImage(QSize(100, 80), {QRect(20, 30, 40, 20)}));
    const QList<QPolygonF> outlines = subpaths(path);
    QCOMPARE(outlines.size(), 1);
    QCOMPARE(outlines.at(0).boundingRect().toAlignedRect(), QRect(20, 30, 40, 20));
    QCOMPARE(outlines.at(0).constFirst(), outlines.at(0).constLast());
}

// The largest area dropped as a speck lies from 25 up to 35 pixels: a square of 5 x 5 goes, one of
// 6 x 6 stays.
void TestVectorizer::dropsSpecks_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("outlines");

    QTest::newRow("25 pixels") << 5 << 0;
    QTest::newRow("36 pixels") << 6 << 1;
}

void TestVectorizer::dropsSpecks()
{
    QFETCH(int, side);
    QFETCH(int, outlines);
    const QPainterPath path = KAV_Vectorizer::vectorizeImage(monoImage(QSize(50, 50), {QRect(20, 20, side, side)}));
    QCOMPARE(subpaths(path).size(), outlines);
}

void TestVectorizer::borderCornersAreDropped()
{
    // Everything is set except a hole: potrace's outline of the whole image lies on its border.
    const QSize size(120, 90);
    const QPainterPath path = KAV_Vectorizer::vectorizeImage(monoImage(size, {QRect(30, 20, 50, 40)}, true));
    for (int i = 0; i < path.elementCount(); ++i) {
        // Only moves may remain on the border, since they draw nothing.
        if (!path.elementAt(i).isMoveTo())
            QVERIFY(!onBorder(path.elementAt(i), size));
    }
    const QList<QPolygonF> outlines = subpaths(path);
    QCOMPARE(outlines.size(), 1);
    // The hole is not centred in height, so a path turned upside down would show: its top would be
    // 90 - 60 = 30 instead of 20.
    QCOMPARE(outlines.at(0).boundingRect().toAlignedRect(), QRect(30, 20, 50, 40));
}

void TestVectorizer::everyOutlineIsClosed()
{
    // Two holes in a traced background, the second with an island: potrace lists a hole
    // followed by a hole, which must not leave the first one open.
    const QPainterPath path = KAV_Vectorizer::vectorizeImage(
        monoImage(QSize(400, 300), {QRect(50, 50, 100, 100), QRect(250, 50, 100, 150)}, true));
    const QList<QPolygonF> outlines = subpaths(path);
    // The outline of the background lies on the border and is dropped, which leaves the two holes.
    QCOMPARE(outlines.size(), 2);
    for (const QPolygonF& outline : outlines)
        QCOMPARE(outline.constFirst(), outline.constLast());

    QImage image = monoImage(QSize(400, 300), {QRect(50, 50, 100, 100), QRect(250, 50, 100, 150)}, true);
    // Sets a 40 x 40 island wholly inside the second hole, which makes a third outline within an
    // outline.
    for (int y = 80; y < 120; ++y) {
        for (int x = 270; x < 310; ++x)
            image.setPixel(x, y, 1);
    }
    const QList<QPolygonF> nested = subpaths(KAV_Vectorizer::vectorizeImage(image));
    QCOMPARE(nested.size(), 3);
    for (const QPolygonF& outline : nested)
        QCOMPARE(outline.constFirst(), outline.constLast());
}

// Neither a null image nor one without a set bit has anything to trace; both give an empty path.
void TestVectorizer::emptyImage()
{
    QVERIFY(KAV_Vectorizer::vectorizeImage(QImage()).isEmpty());
    QVERIFY(KAV_Vectorizer::vectorizeImage(monoImage(QSize(30, 30), {})).isEmpty());
}

VELA_TEST_MAIN(TestVectorizer)
#include "tst_kav_vectorizer.moc"
