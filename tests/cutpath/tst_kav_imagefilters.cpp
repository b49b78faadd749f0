/*
 * Checks the pixels that the KAV_ImageFilters functions produce when halving, blurring, changing
 * tone and masking the background. Small synthetic images go in, and the results are held against
 * worked-out numbers, against the input itself or, for the mask, against Qt's own
 * createHeuristicMask. Each data slot supplies rows to the test of the same name, while the
 * helpers in the unnamed namespace build inputs and read stored pixels. The tests share no state,
 * so their order does not matter.
 */
#include "KAV_ImageFilters.h"
#include "VelaTestMain.h"

#include <QPainter>

namespace {

// Reads the stored 32-bit word, because QImage::pixel() reports alpha 255 for Format_RGB32
// whatever the top byte holds, and the blur rows expect a result there too. The image must have 32
// bits per pixel; x is not checked.
quint32 rawPixel(const QImage& image, int x, int y)
{
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

// Gives neighbouring pixels different colours, so that smoothing shows. At x = 2, y = 3 red is 74
// + 33 = 107, green 6 and blue 1 * 29 = 29.
QImage patterned(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, ((x ^ y) * 29) % 256));
    }
    return image;
}

QImage filled(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestImageFilters : public QObject
{
    Q_OBJECT

private slots:
    void halfScaledAveragesBlocks();
    void blurOfOnePixel_data();
    void blurOfOnePixel();
    void zeroRadiusKeepsTheImage();
    void largeRadiusBlursHalfSizeAndKeepsTheBorder();
    void blurWithoutInnerCoversTheEdges();
    void toneCurves_data();
    void toneCurves();
    void neutralToneCurvesKeepTheImage();
    void whiteThresholdOfTheTraceSteps();
    void heuristicMaskMatchesQt_data();
    void heuristicMaskMatchesQt();
};

void TestImageFilters::halfScaledAveragesBlocks()
{
    QImage image(4, 2, QImage::Format_RGB32);
    const quint32 pixels[2][4] = {{0xff000000, 0xff102030, 0xffffffff, 0xff000001},
                                  {0xff204060, 0xff306090, 0xff000000, 0xff000003}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<quint32*>(image.scanLine(y))[x] = pixels[y][x];
    }
    const QImage half = KAV_ImageFilters::halfScaled(image);
    QCOMPARE(half.size(), QSize(2, 1));
    QCOMPARE(half.format(), QImage::Format_RGB32);
    // avg(avg(a, b), avg(c, d)) with the bitwise average that rounds down.
    QCOMPARE(rawPixel(half, 0, 0), 0xff183048u);
    // Blue shows the rounding: avg(0xff, 0x01) = 0x80 and avg(0x00, 0x03) = 0x01, and half of 0x81
    // is cut to 0x40.
    QCOMPARE(rawPixel(half, 1, 0), 0xff3f3f40u);
}

void TestImageFilters::blurOfOnePixel_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("quality");
    QTest::addColumn<quint32>("result");

    // Radius 1: alpha = round(4096 (1 - 2/255)) = 4064; 255 becomes 253 along the row and 251
    // down the column.
    QTest::newRow("radius 1") << 1.0 << false << 0xfbfbfbfbu;
    // Radius 0.5 (1 halved by quality) gives alpha 4096: each pass keeps 255, twice per axis.
    QTest::newRow("radius 1 with quality") << 1.0 << true << 0xffffffffu;
    // A tiny radius still runs the filter and costs 2 of 255, whereas exactly 0 must leave the
    // image alone, as zeroRadiusKeepsTheImage checks.
    QTest::newRow("no radius to speak of") << 0.000001 << false << 0xfdfdfdfdu;
}

void TestImageFilters::blurOfOnePixel()
{
    QFETCH(double, radius);
    QFETCH(bool, quality);
    QFETCH(quint32, result);

    const QImage blurred = KAV_ImageFilters::blurImage(filled(1, 1, 0xffffffff), radius, quality, false);
    QCOMPARE(rawPixel(blurred, 0, 0), result);
}

void TestImageFilters::zeroRadiusKeepsTheImage()
{
    const QImage image = patterned(9, 7);
    // QImage's comparison skips the top byte of RGB32 pixels but includes the format, so the
    // result must be RGB32 too.
    QCOMPARE(KAV_ImageFilters::blurImage(image, 0, false, true), image);
}

void TestImageFilters::largeRadiusBlursHalfSizeAndKeepsTheBorder()
{
    const QImage image = patterned(40, 30);
    const QImage blurred = KAV_ImageFilters::blurImage(image, 10, false, true);
    QCOMPARE(blurred.size(), image.size());

    // Radius 10 runs as 5 on the half-size copy, so a band of 5 pixels keeps the input.
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool band = x < 5 || y < 5 || x >= 35 || y >= 25;
            if (band)
                QCOMPARE(blurred.pixel(x, y), image.pixel(x, y));
        }
    }
    int changed = 0;
    for (int y = 5; y < 25; ++y) {
        for (int x = 5; x < 35; ++x)
            changed += blurred.pixel(x, y) != image.pixel(x, y) ? 1 : 0;
    }
    // The inside is 30 x 20 = 600 pixels. Some may keep their colour by chance, so up to 99
    // unchanged ones are let through.
    QVERIFY(changed > 500);
}

void TestImageFilters::blurWithoutInnerCoversTheEdges()
{
    const QImage image = filled(20, 20, 0xff000000);
    QImage marked = image;
    marked.setPixel(0, 10, 0xffffffff);
    // With false as the last argument no border band is kept: the white pixel in column 0 must
    // lose light and its black neighbour in column 1 must gain some.
    const QImage blurred = KAV_ImageFilters::blurImage(marked, 2, false, false);
    QVERIFY(qRed(blurred.pixel(0, 10)) < 255);
    QVERIFY(qRed(blurred.pixel(1, 10)) > 0);
}

void TestImageFilters::toneCurves_data()
{
    QTest::addColumn<bool>("brightness");
    QTest::addColumn<int>("amount");
    QTest::addColumn<int>("in");
    QTest::addColumn<int>("out");

    // The rows fit a shift of 255 * 10 / 100 = 25.5 cut to 25, so 100 becomes 75.
    QTest::newRow("darker") << true << -10 << 100 << 75;
    QTest::newRow("darker, clamped") << true << -10 << 10 << 0;
    QTest::newRow("brighter, clamped") << true << 50 << 200 << 255;
    // Contrast scales the distance from 127: 73 * 1.5 = 109.5 is cut to 109, which gives 236.
    QTest::newRow("contrast above the middle") << false << 150 << 200 << 236;
    // Here -27 * 1.5 = -40.5 is cut to -40, which gives 87; rounding down would give 86.
    QTest::newRow("contrast below the middle truncates toward zero") << false << 150 << 100 << 87;
    QTest::newRow("contrast clamped") << false << 150 << 0 << 0;
}

void TestImageFilters::toneCurves()
{
    QFETCH(bool, brightness);
    QFETCH(int, amount);
    QFETCH(int, in);
    QFETCH(int, out);

    QImage image(1, 1, QImage::Format_ARGB32);
    // Alpha 40 goes in to show that the result is opaque and that the colours are not scaled by
    // alpha.
    image.setPixel(0, 0, qRgba(in, in, in, 40));
    const QImage result = brightness ? KAV_ImageFilters::changeBrightness(image, amount)
                                     : KAV_ImageFilters::changeContrast(image, amount);
    QCOMPARE(result.format(), QImage::Format_RGB32);
    QCOMPARE(rawPixel(result, 0, 0), qRgba(out, out, out, 255));
}

void TestImageFilters::neutralToneCurvesKeepTheImage()
{
    const QImage image = patterned(5, 5);
    QCOMPARE(KAV_ImageFilters::changeBrightness(image, 0), image);
    QCOMPARE(KAV_ImageFilters::changeContrast(image, 100), image);
}

// Pins the lowest grey that the two steps together turn into full white. 238 - 25 = 213, and 127 +
// 86 * 1.5 = 256 is clamped to 255; 237 leads to 212 and then 127 + 127 = 254.
void TestImageFilters::whiteThresholdOfTheTraceSteps()
{
    const auto traceSteps = [](int value) {
        const QImage image = filled(1, 1, qRgb(value, value, value));
        return qRed(KAV_ImageFilters::changeContrast(KAV_ImageFilters::changeBrightness(image, -10), 150).pixel(0, 0));
    };
    QCOMPARE(traceSteps(238), 255);
    QCOMPARE(traceSteps(237), 254);
}

void TestImageFilters::heuristicMaskMatchesQt_data()
{
    QTest::addColumn<QImage>("image");

    QImage blobs = filled(60, 40, 0xffffffff);
    {
        // The braces end the painter before blobs is copied and converted further down.
        QPainter painter(&blobs);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(200, 30, 30));
        painter.drawEllipse(5, 5, 25, 20);
        // A ring with white inside: the inside is not reached from the border.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::blue, 2));
        painter.drawRect(35, 8, 18, 18);
    }
    // A diamond of pixels touching only at their corners still closes its inside off.
    QImage diamond = filled(11, 11, 0xffffffff);
    for (int y = 0; y < 11; ++y) {
        for (int x = 0; x < 11; ++x) {
            if (qAbs(x - 5) + qAbs(y - 5) == 4)
                diamond.setPixel(x, y, 0xff000000);
        }
    }

    // The corner colours steer which background the mask picks. Pixels (1, 0) and (10, 9) repeat
    // the top-right and bottom-right colours on the border, so a different pick shows there as
    // well.
    const auto corners = [](QRgb topLeft, QRgb topRight, QRgb bottomLeft, QRgb bottomRight) {
        QImage image = filled(12, 10, 0xff808080);
        image.setPixel(0, 0, topLeft);
        image.setPixel(11, 0, topRight);
        image.setPixel(0, 9, bottomLeft);
        image.setPixel(11, 9, bottomRight);
        image.setPixel(1, 0, topRight);
        image.setPixel(10, 9, bottomRight);
        return image;
    };
    const QRgb a = 0xff0000ff, b = 0xff00ff00, c = 0xffff0000, d = 0xff808080;

    QTest::newRow("blobs and a ring") << blobs;
    QTest::newRow("diamond") << diamond;
    QTest::newRow("top-left shared") << corners(a, b, c, a);
    QTest::newRow("top-left alone") << corners(a, b, b, b);
    QTest::newRow("all corners differ") << corners(a, b, c, d);
    QTest::newRow("only the bottom corners agree") << corners(a, b, c, c);
    QTest::newRow("alpha ignored") << blobs.convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("not 32 bits") << blobs.convertToFormat(QImage::Format_RGB888);
    QTest::newRow("one pixel") << filled(1, 1, 0xff123456);
}

void TestImageFilters::heuristicMaskMatchesQt()
{
    QFETCH(QImage, image);
    const QImage ours = KAV_ImageFilters::heuristicMask(image);
    const QImage qt = image.createHeuristicMask(true);
    QCOMPARE(ours.size(), qt.size());
    QCOMPARE(ours.format(), qt.format());
    QCOMPARE(ours.colorTable(), qt.colorTable());
    for (int y = 0; y < qt.height(); ++y) {
        for (int x = 0; x < qt.width(); ++x)
            QCOMPARE(ours.pixelIndex(x, y), qt.pixelIndex(x, y));
    }
    // Only the diamond has this size. Its centre must be foreground in its own right, not merely
    // agree with Qt.
    if (image.size() == QSize(11, 11))
        QCOMPARE(ours.pixelIndex(5, 5), 1);
}

VELA_TEST_MAIN(TestImageFilters)
#include "tst_kav_imagefilters.moc"
