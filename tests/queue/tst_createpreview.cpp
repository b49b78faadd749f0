/*
 * Checks CutterQueue::createPreview by pixels: the size and format of the image it returns, where
 * it is transparent and where the red cut line runs. initTestCase writes an opaque photo and a
 * sticker with a transparent ground into a temporary folder; the tests only read them by path, so
 * it has to run first. No queue object is needed, since the function is static.
 */
#include "CutterQueue.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QPainter>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Only fully opaque pixels count, which leaves out the blended edges of the line over the
// transparent ground. The pictures' own green and blue fail the limits too.
bool isRed(QRgb pixel)
{
    return qAlpha(pixel) == 255 && qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
}

// Distances from the centre at which red pixels of the cut line lie.
QList<double> redDistances(const QImage& image, const QPointF& centre)
{
    QList<double> distances;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The half pixel measures from the middle of a pixel: pixel (0, 0) lies at (0.5, 0.5).
            if (isRed(image.pixel(x, y)))
                distances << std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
        }
    }
    return distances;
}

} // namespace

class TestCreatePreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void templateOutline();
    void keepsTheSheetAspectRatio_data();
    void keepsTheSheetAspectRatio();
    void tracedOutline();
    void emptyCutPathGivesThePicture();
    void unreadablePicture();

private:
    QTemporaryDir m_dir;
    QString m_photo;
    QString m_sticker;
};

void TestCreatePreview::initTestCase()
{
    VelaSettings::instance()->setStickerNoseHeight(60);
    VelaSettings::instance()->setStickerNoseStrength(6);
    m_photo = m_dir.filePath("photo.png");
    QImage photo(1600, 1200, QImage::Format_RGB32);
    photo.fill(QColor(30, 160, 60));
    QVERIFY(photo.save(m_photo));

    m_sticker = m_dir.filePath("sticker.png");
    QImage sticker(600, 400, QImage::Format_ARGB32);
    sticker.fill(Qt::transparent);
    {
        // The painter has to end with this block, before the image it paints on is saved.
        QPainter painter(&sticker);
        painter.fillRect(200, 100, 200, 200, QColor(30, 60, 200));
    }
    QVERIFY(sticker.save(m_sticker));
}

void TestCreatePreview::templateOutline()
{
    // Only the height binds here: 240 * 1844 / 1240 is 356.9, cut to a width of 356.
    const QImage preview =
        CutterQueue::createPreview(m_photo, ":/templates/circle.svg", "circle.svg", 16, QSize(10000, 240));
    QCOMPARE(preview.size(), QSize(356, 240));
    QCOMPARE(preview.format(), QImage::Format_ARGB32);

    // The circle of radius 500 around (922, 630) on the sheet, at 356/1844 of its size.
    const double scale = 356.0 / 1844;
    // The axes differ slightly in scale because the width lost its fraction; the centre comes to
    // about (178, 121.9).
    const QPointF centre(922 * scale, 630 * 240.0 / 1240);
    QCOMPARE(qAlpha(preview.pixel(5, 5)), 0);
    QCOMPARE(qAlpha(preview.pixel(350, 235)), 0);
    QCOMPARE(preview.pixelColor(centre.toPoint()), QColor(30, 160, 60));

    const QList<double> distances = redDistances(preview, centre);
    // The circle is about 606 pixels around, so even a dotted line has to leave this many. The
    // check also keeps the loop below from passing on an empty list.
    QVERIFY2(distances.size() > 150, qPrintable(QString::number(distances.size())));
    for (const double distance : distances)
        QVERIFY2(std::fabs(distance - 500 * scale) < 2, qPrintable(QString::number(distance)));
}

void TestCreatePreview::keepsTheSheetAspectRatio_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("preview");

    // The width binds and the height is cut to a whole number: 100 * 1240 / 1844 is 67.2, and 300
    // gives 201.7.
    QTest::newRow("square") << QSize(100, 100) << QSize(100, 67);
    QTest::newRow("tall") << QSize(300, 1000) << QSize(300, 201);
    QTest::newRow("full sheet") << QSize(1844, 1240) << QSize(1844, 1240);
}

void TestCreatePreview::keepsTheSheetAspectRatio()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, preview);

    const QImage image = CutterQueue::createPreview(m_photo, ":/templates/rect.svg", "rect.svg", 16, requested);
    QCOMPARE(image.size(), preview);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
}

void TestCreatePreview::tracedOutline()
{
    // The square motif lands at 2.85 times its size: (637, 351) to (1207, 921) on the sheet,
    // its cut some 6 pixels outside; the preview shows the sheet at a fifth.
    const QImage preview = CutterQueue::createPreview(m_sticker, m_sticker, "transparent", 16, QSize(1844 / 5, 248));
    QCOMPARE(preview.size(), QSize(368, 248));
    // At a fifth the motif spans about (127, 70) to (241, 184), so its middle is blue and the next
    // two points lie beyond the cut line.
    QCOMPARE(preview.pixelColor(184, 127), QColor(30, 60, 200));
    QCOMPARE(qAlpha(preview.pixel(120, 127)), 0);
    QCOMPARE(qAlpha(preview.pixel(184, 60)), 0);

    // The dotted line runs down the left side just outside the motif, nowhere inside it.
    int left = 0;
    int inside = 0;
    // These rows keep clear of the line's top and bottom runs, so red found here belongs to the
    // left side.
    for (int y = 90; y < 160; ++y) {
        for (int x = 110; x < 140; ++x)
            left += isRed(preview.pixel(x, y)) ? 1 : 0;
        for (int x = 135; x < 235; ++x)
            inside += isRed(preview.pixel(x, y)) ? 1 : 0;
    }
    QVERIFY2(left > 20, qPrintable(QString::number(left)));
    QCOMPARE(inside, 0);
}

void TestCreatePreview::emptyCutPathGivesThePicture()
{
    // The outline file does not exist, so nothing is clipped: the picture covers the whole sheet,
    // corners included, and the format is RGB32.
    const QImage preview =
        CutterQueue::createPreview(m_photo, m_dir.filePath("none.svg"), "none.svg", 16, QSize(1000, 240));
    QCOMPARE(preview.size(), QSize(356, 240));
    QCOMPARE(preview.format(), QImage::Format_RGB32);
    QCOMPARE(preview.pixelColor(5, 5), QColor(30, 160, 60));
}

void TestCreatePreview::unreadablePicture()
{
    // The template is a valid one, so the null image can only come from the missing picture.
    QVERIFY(CutterQueue::createPreview(m_dir.filePath("missing.png"), ":/templates/circle.svg", "circle.svg", 16,
                                       QSize(300, 200))
                .isNull());
}

VELA_TEST_MAIN(TestCreatePreview)
#include "tst_createpreview.moc"
