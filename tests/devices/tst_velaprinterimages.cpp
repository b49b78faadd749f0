/*
 * Checks how VelaPrinter turns pictures into sheets of 1844 x 1240 pixels, by sampling single
 * pixels of the result. The scaleImage() tests write a picture into a shared temporary directory,
 * load it back by name and look at where it lands on the canvas. Results of prepareImage() and
 * createCalibrationImage() come back rotated by half a turn, so they are read through turned(),
 * while canvases from scaleImage() are read directly. The expected mark positions depend on the
 * settings singleton, which init() puts back before each test and each data row.
 */
#include "KAV_StickerCutPath.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestCrc32.h"
#include "VelaTestMain.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

const QSize sheet(1844, 1240);
const QSize margin(50, 50);

// The fill is needed because QImage leaves the pixels of a new image uninitialised.
QImage solid(const QSize& size, const QColor& colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// Where a pixel of the untouched sheet ends up after the half turn.
QColor turned(const QImage& image, int x, int y)
{
    // Both axes are mirrored, with the -1 keeping the result in range: (0, 0) of the untouched
    // sheet is read at (1843, 1239).
    return image.pixelColor(image.width() - 1 - x, image.height() - 1 - y);
}

// The header of a PNG and an empty first data chunk: a size announced, nothing to decode.
QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr("IHDR");
    QByteArray fields(13, '\0');
    // PNG stores its numbers big-endian, so width and height are converted whatever the byte order
    // of the host.
    qToBigEndian(width, fields.data());
    qToBigEndian(height, fields.data() + 4);
    // Eight bits per channel and colour type 2, plain RGB. The three bytes left at zero mean
    // standard compression, standard filtering and no interlacing.
    fields[8] = 8;
    fields[9] = 2;
    ihdr += fields;
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray length(4, '\0');
    qToBigEndian(quint32(13), length.data());
    QByteArray crc(4, '\0');
    // A chunk's checksum covers its type and data but not its length, which is why ihdr starts
    // with the type name and the length is kept apart.
    qToBigEndian(velaTestCrc32(ihdr), crc.data());
    QByteArray idatLength(4, '\0');
    QByteArray idatCrc(4, '\0');
    qToBigEndian(velaTestCrc32("IDAT"), idatCrc.data());
    return png + length + ihdr + crc + idatLength + "IDAT" + idatCrc;
}

} // namespace

// Qt Test finds the private slots through the meta-object. A slot ending in _data runs first and
// fills the table for the test of the same name, which then runs once per row.
class TestVelaPrinterImages : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void printSize();
    void unreadablePicture();
    void fillModeCropsTheMiddle_data();
    void fillModeCropsTheMiddle();
    void fitModePlacesBelowTheMarks();
    void fitModeTallPictureStartsAtTheTop();
    void canvasWidePictureIsNotScaled();
    void transparentCanvas_data();
    void transparentCanvas();
    void oversizedPictureIsNotDecoded();
    void marks_data();
    void marks();
    void nullImageIsNotPrepared();
    void cutLine_data();
    void cutLine();
    void calibrationImage();
    void hasTransparentPixel_data();
    void hasTransparentPixel();

private:
    // One directory serves all tests and is removed with the object. File names must therefore
    // stay distinct between tests, and nothing may create missing.jpg.
    QTemporaryDir m_dir;
};

// Qt Test calls this before every test and every data row, so a middle bar or cut path setting
// changed by one row cannot leak into the next. The mark positions in marks_data() follow from
// these numbers: the corner mark ends at 200 + 6 = 206, the left bar at 200 + 120 = 320, and the
// right bar starts at 1844 - 120 = 1724.
void TestVelaPrinterImages::init()
{
    VelaSettings* settings = VelaSettings::instance();
    settings->setStickerNoseWidth(200);
    settings->setStickerNoseHeight(60);
    settings->setStickerNoseStrength(6);
    settings->setStickerNoseTopWidth(120);
    settings->setStickerNoseMiddle(0);
    settings->setStickerDrawCutPath(false);
}

void TestVelaPrinterImages::printSize()
{
    QCOMPARE(VelaPrinter::printSize(), sheet);
}

void TestVelaPrinterImages::unreadablePicture()
{
    // An expected message is also a check: Qt Test fails the test if it never arrives. It has to
    // be announced before the call that logs it.
    QTest::ignoreMessage(QtDebugMsg, "VelaPrinter::scaleImage(0x0)");
    QVERIFY(VelaPrinter::scaleImage(m_dir.filePath("missing.jpg"), sheet, QSize(), false).isNull());
}

void TestVelaPrinterImages::fillModeCropsTheMiddle_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("JPEG, decoded at half size") << "JPEG";
    QTest::newRow("PNG") << "PNG";
}

void TestVelaPrinterImages::fillModeCropsTheMiddle()
{
    QFETCH(QString, format);

    // 4000 x 3000 becomes 1844 x 1383; the middle 1240 rows are kept, 71 cut off at the top.
    QImage picture = solid(QSize(4000, 3000), Qt::white);
    {
        QPainter painter(&picture);
        painter.fillRect(0, 0, 4000, 300, Qt::red);
        painter.fillRect(0, 2700, 4000, 300, Qt::blue);
        painter.fillRect(1990, 0, 20, 3000, Qt::black);
    }
    const QString file = m_dir.filePath("wide." + format.toLower());
    QVERIFY(picture.save(file, qPrintable(format), 95));

    // The unset margin selects fill mode: the picture covers the whole sheet and the overhang is
    // cropped.
    const QImage canvas = VelaPrinter::scaleImage(file, sheet, QSize(), false);
    QCOMPARE(canvas.size(), sheet);
    QCOMPARE(canvas.format(), QImage::Format_RGB32);
    // The scale is 0.461, so the 300 red rows become 138, of which 71 are cropped and about 67
    // stay. Row 30 is thus red and row 100 already white. The limits are loose because JPEG and
    // smooth scaling alter the exact colours.
    QVERIFY(qRed(canvas.pixel(300, 30)) > 200 && qGreen(canvas.pixel(300, 30)) < 60);
    QVERIFY(qGreen(canvas.pixel(300, 100)) > 200);
    // The blue band starts at 2700 x 0.461 - 71, about row 1173, so row 1210 lies in it and row
    // 1140 above it.
    QVERIFY(qBlue(canvas.pixel(300, 1210)) > 200 && qRed(canvas.pixel(300, 1210)) < 60);
    QVERIFY(qRed(canvas.pixel(300, 1140)) > 200);
    // The black stripe from 1990 to 2010 lands on about 917 to 927, which shows that the picture
    // is centred across and not shifted.
    QVERIFY(qRed(canvas.pixel(922, 600)) < 60);
    QVERIFY(qRed(canvas.pixel(912, 600)) > 200);
}

void TestVelaPrinterImages::fitModePlacesBelowTheMarks()
{
    const QString file = m_dir.filePath("square.png");
    QVERIFY(solid(QSize(1000, 1000), Qt::green).save(file));

    QTest::ignoreMessage(QtDebugMsg, "VelaPrinter::scaleImage(1140x1140) done");
    const QImage canvas = VelaPrinter::scaleImage(file, sheet, margin, false);
    QCOMPARE(canvas.size(), sheet);
    // The margins leave 1744 x 1140, so the height limits the square to 1140. It is centred
    // across, (1844 - 1140) / 2 = 352, but starts at row 66, where the corner mark ends (60 + 6).
    const QRect placed(352, 66, 1140, 1140);
    for (const QPoint& p : {placed.topLeft(), placed.bottomRight(), placed.center()})
        QCOMPARE(canvas.pixelColor(p), QColor(Qt::green));
    // These points are the first pixels outside each edge: 352 + 1140 = 1492 and 66 + 1140 = 1206.
    for (const QPoint& p : {QPoint(351, 600), QPoint(1492, 600), QPoint(600, 65), QPoint(600, 1206)})
        QCOMPARE(canvas.pixelColor(p), QColor(Qt::white));
}

void TestVelaPrinterImages::fitModeTallPictureStartsAtTheTop()
{
    const QString file = m_dir.filePath("tall.png");
    QVERIFY(solid(QSize(1000, 1000), Qt::green).save(file));

    // 1220 rows do not fit below the marks (1240 - 66 = 1174), so the picture starts at row 0.
    const QImage canvas = VelaPrinter::scaleImage(file, sheet, QSize(50, 10), false);
    // The margin of 10 gives a height of 1240 - 20 = 1220, and the left edge is (1844 - 1220) / 2
    // = 312. Rows 0 and 1219 are the first and last of the picture.
    QCOMPARE(canvas.pixelColor(312, 0), QColor(Qt::green));
    QCOMPARE(canvas.pixelColor(312, 1219), QColor(Qt::green));
    QCOMPARE(canvas.pixelColor(312, 1220), QColor(Qt::white));
    QCOMPARE(canvas.pixelColor(311, 0), QColor(Qt::white));
}

void TestVelaPrinterImages::canvasWidePictureIsNotScaled()
{
    const QString file = m_dir.filePath("banner.png");
    QImage banner = solid(QSize(1844, 600), Qt::green);
    // A single black pixel would be blended with its green neighbours by any smooth scaling, so
    // finding it pure black at (0, 0) shows that the picture was copied one to one, despite the
    // margin of 50.
    banner.setPixelColor(0, 0, Qt::black);
    QVERIFY(banner.save(file));

    const QImage canvas = VelaPrinter::scaleImage(file, sheet, margin, false);
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(canvas.pixelColor(1843, 599), QColor(Qt::green));
    QCOMPARE(canvas.pixelColor(1843, 600), QColor(Qt::white));
}

void TestVelaPrinterImages::transparentCanvas_data()
{
    QTest::addColumn<bool>("transparentPixels");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<QColor>("background");

    // The canvas keeps an alpha channel only if the caller asks for it and the picture has a
    // transparent pixel. Either one missing gives an opaque white canvas.
    QTest::newRow("kept") << true << true << QImage::Format_ARGB32 << QColor(Qt::transparent);
    QTest::newRow("not asked for") << true << false << QImage::Format_RGB32 << QColor(Qt::white);
    QTest::newRow("nothing transparent") << false << true << QImage::Format_RGB32 << QColor(Qt::white);
}

void TestVelaPrinterImages::transparentCanvas()
{
    QFETCH(bool, transparentPixels);
    QFETCH(bool, transparent);
    QFETCH(QImage::Format, format);
    QFETCH(QColor, background);

    QImage picture = solid(QSize(400, 400), Qt::green, QImage::Format_ARGB32);
    if (transparentPixels)
        picture.setPixelColor(0, 0, QColor(0, 255, 0, 100));
    const QString file = m_dir.filePath("alpha.png");
    QVERIFY(picture.save(file));

    const QImage canvas = VelaPrinter::scaleImage(file, sheet, margin, transparent);
    QCOMPARE(canvas.format(), format);
    // The scaled square starts at column 352, so this point shows the canvas background, not the
    // picture.
    const QColor corner = canvas.pixelColor(5, 5);
    // For a transparent background only the alpha is compared, as the colour stored under it
    // cannot be seen.
    QCOMPARE(corner.alpha(), background.alpha());
    if (background.alpha() == 255)
        QCOMPARE(corner, background);
}

void TestVelaPrinterImages::oversizedPictureIsNotDecoded()
{
    const QString file = m_dir.filePath("huge.png");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(pngHeader(20000, 6000));
    // Closing flushes the buffered bytes to disk, since scaleImage() opens the picture by its
    // name.
    out.close();

    // The pattern leaves the directory open because the temporary path differs from run to run.
    // The size in the message can only come from the header, as the picture holds no pixel data.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^VelaPrinter::scaleImage\\('.*huge.png'\\) refused: "
                                            "a picture of 20000x6000 pixels"));
    QVERIFY(VelaPrinter::scaleImage(file, sheet, margin, false).isNull());
}

// Points are given on the untouched sheet, just inside and just outside each edge. The middle bar
// is centred, so it starts at (1844 - 120) / 2 = 862.
void TestVelaPrinterImages::marks_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("middle");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QColor>("ground");

    const QColor black(Qt::black);
    const QColor white(Qt::white);
    QTest::newRow("upright of the corner mark") << QPoint(203, 30) << 0 << black << white;
    QTest::newRow("inside the corner") << QPoint(199, 30) << 0 << white << white;
    QTest::newRow("foot of the corner mark") << QPoint(100, 63) << 0 << black << white;
    QTest::newRow("corner mark ends at 206") << QPoint(207, 63) << 0 << white << white;
    QTest::newRow("below the corner mark") << QPoint(100, 67) << 0 << white << white;
    QTest::newRow("clear top strip") << QPoint(203, 8) << 0 << white << white;
    QTest::newRow("left bar") << QPoint(260, 12) << 0 << black << white;
    QTest::newRow("below the left bar") << QPoint(260, 15) << 0 << white << white;
    QTest::newRow("left bar ends at 320") << QPoint(321, 12) << 0 << white << white;
    QTest::newRow("right bar") << QPoint(1800, 12) << 0 << black << white;
    QTest::newRow("right bar starts at 1724") << QPoint(1723, 12) << 0 << white << white;
    QTest::newRow("no middle bar") << QPoint(900, 12) << 0 << white << white;
    QTest::newRow("middle bar") << QPoint(900, 12) << 1 << black << white;
    QTest::newRow("middle bar starts at 862") << QPoint(861, 12) << 1 << white << white;
    // On a dark picture the marks keep a white quiet zone of 24 pixels around them.
    const QColor dark(40, 40, 40);
    QTest::newRow("dark: corner mark") << QPoint(203, 30) << 0 << black << dark;
    // The corner mark ends at column 206 and its quiet zone at 206 + 24 = 230, so 229 is white and
    // 231 keeps the ground colour. The other dark rows bracket their edges in the same way.
    QTest::newRow("dark: right of the corner mark") << QPoint(229, 70) << 0 << white << dark;
    QTest::newRow("dark: past the corner's quiet zone") << QPoint(231, 70) << 0 << dark << dark;
    QTest::newRow("dark: below the corner mark") << QPoint(100, 89) << 0 << white << dark;
    QTest::newRow("dark: past the quiet zone below") << QPoint(100, 91) << 0 << dark << dark;
    QTest::newRow("dark: left bar") << QPoint(260, 12) << 0 << black << dark;
    QTest::newRow("dark: below the left bar") << QPoint(260, 37) << 0 << white << dark;
    QTest::newRow("dark: past the quiet zone of the left bar") << QPoint(260, 39) << 0 << dark << dark;
    QTest::newRow("dark: right of the left bar") << QPoint(343, 12) << 0 << white << dark;
    QTest::newRow("dark: left of the right bar") << QPoint(1700, 12) << 0 << white << dark;
    QTest::newRow("dark: past the quiet zone of the right bar") << QPoint(1698, 12) << 0 << dark << dark;
    // The quiet zone belongs to the bar: without a middle bar the picture must stay untouched
    // there.
    QTest::newRow("dark: no middle bar, no quiet zone") << QPoint(900, 30) << 0 << dark << dark;
    QTest::newRow("dark: quiet zone of the middle bar") << QPoint(900, 30) << 1 << white << dark;
}

void TestVelaPrinterImages::marks()
{
    QFETCH(QPoint, point);
    QFETCH(int, middle);
    QFETCH(QColor, colour);
    QFETCH(QColor, ground);

    // Must be set before prepareImage(), which is expected to draw the middle bar according to it.
    VelaSettings::instance()->setStickerNoseMiddle(middle);
    const QImage prepared = VelaPrinter::prepareImage(solid(sheet, ground), KAV_StickerCutPath(), 0);
    QCOMPARE(prepared.size(), sheet);
    QCOMPARE(turned(prepared, point.x(), point.y()), colour);
}

void TestVelaPrinterImages::nullImageIsNotPrepared()
{
    QVERIFY(VelaPrinter::prepareImage(QImage(), KAV_StickerCutPath(), 1).isNull());
}

// A width of 0 or more decides by itself and overrules the setting; -1 leaves the choice to the
// setting.
void TestVelaPrinterImages::cutLine_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("drawSetting");
    QTest::addColumn<bool>("drawn");

    QTest::newRow("width 3") << 3 << false << true;
    QTest::newRow("width 0") << 0 << true << false;
    QTest::newRow("setting off") << -1 << false << false;
    QTest::newRow("setting on") << -1 << true << true;
}

void TestVelaPrinterImages::cutLine()
{
    QFETCH(int, width);
    QFETCH(bool, drawSetting);
    QFETCH(bool, drawn);

    VelaSettings::instance()->setStickerDrawCutPath(drawSetting);
    QPainterPath outline;
    outline.addRect(400, 300, 800, 600);
    const QImage prepared = VelaPrinter::prepareImage(solid(sheet, Qt::white), KAV_StickerCutPath(outline), width);

    int onLine = 0;
    int elsewhere = 0;
    for (int x = 300; x < 1300; ++x) {
        // Row 300 runs along the top edge of the outline, while row 600 crosses only its left and
        // right sides.
        for (const int y : {300, 600}) {
            // Only pure red counts, so pixels softened at the edge of the line are left out of
            // both sums.
            const bool red = turned(prepared, x, y) == QColor(Qt::red);
            // Allows two pixels either side of the outline, which spans columns 400 to 1200.
            const bool lineHere = y == 300 ? x >= 398 && x <= 1202 : qAbs(x - 400) <= 2 || qAbs(x - 1200) <= 2;
            (lineHere ? onLine : elsewhere) += red ? 1 : 0;
        }
    }
    QCOMPARE(elsewhere, 0);
    // An unbroken top edge alone would give about 800 red pixels. The upper limit of 700 thus
    // requires gaps in the line, and the lower one that it is more than a few specks.
    if (drawn)
        QVERIFY2(onLine > 100 && onLine < 700, qPrintable(QString::number(onLine)));
    else
        QCOMPARE(onLine, 0);
}

void TestVelaPrinterImages::calibrationImage()
{
    const QImage image = VelaPrinter::createCalibrationImage("Knife offset 0.25");
    QCOMPARE(image.size(), sheet);
    // Samples one row across the frame: white at 381, red at 392, black at 412 and white again at
    // 432. Column 1455 checks the red on the far side.
    QCOMPARE(turned(image, 392, 500), QColor(255, 0, 0));
    QCOMPARE(turned(image, 412, 500), QColor(Qt::black));
    QCOMPARE(turned(image, 432, 500), QColor(Qt::white));
    QCOMPARE(turned(image, 1455, 500), QColor(255, 0, 0));
    QCOMPARE(turned(image, 381, 500), QColor(Qt::white));
    QCOMPARE(turned(image, 203, 30), QColor(Qt::black));

    // Counts dark pixels in a box of 1080 x 100 that is centred across the sheet. Pure red would
    // count too, since qGray() gives 255 x 11 / 32 = 87 for it, so the box has to be clear of the
    // frame.
    const auto blackInTextBox = [](const QImage& sheetImage) {
        int count = 0;
        for (int y = 1100; y < 1200; ++y) {
            for (int x = 382; x < 1462; ++x)
                count += qGray(turned(sheetImage, x, y).rgb()) < 100 ? 1 : 0;
        }
        return count;
    };
    QVERIFY(blackInTextBox(image) > 100);
    const QImage empty = VelaPrinter::createCalibrationImage(QString());
    // With no text the count must be exactly zero, which proves that the dark pixels counted above
    // come from the text and not from the frame or the marks.
    QCOMPARE(blackInTextBox(empty), 0);
    QCOMPARE(turned(empty, 412, 500), QColor(Qt::black));
}

void TestVelaPrinterImages::hasTransparentPixel_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("transparent");

    QImage oneSeeThrough = solid(QSize(30, 20), Qt::red, QImage::Format_ARGB32);
    // An alpha of 254 in the very last pixel is the hardest case: the search has to reach the end
    // and treat anything below 255 as transparent.
    oneSeeThrough.setPixelColor(29, 19, QColor(255, 0, 0, 254));
    QImage indexed(4, 4, QImage::Format_Indexed8);
    // The colour table comes before setPixel(), which rejects an index outside the table. Index 0
    // is transparent and index 1 opaque white, so the transparency sits in the table and not in
    // the pixel bytes.
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgb(255, 255, 255)});
    indexed.fill(1);
    indexed.setPixel(2, 2, 0);

    QTest::newRow("no alpha channel") << solid(QSize(10, 10), Qt::red) << false;
    QTest::newRow("opaque") << solid(QSize(10, 10), Qt::red, QImage::Format_ARGB32) << false;
    QTest::newRow("last pixel") << oneSeeThrough << true;
    QTest::newRow("premultiplied") << oneSeeThrough.convertToFormat(QImage::Format_ARGB32_Premultiplied) << true;
    QTest::newRow("indexed") << indexed << true;
    // A null image has no pixels and so counts as not transparent.
    QTest::newRow("null") << QImage() << false;
}

void TestVelaPrinterImages::hasTransparentPixel()
{
    QFETCH(QImage, image);
    QFETCH(bool, transparent);
    QCOMPARE(VelaPrinter::hasTransparentPixel(image), transparent);
}

VELA_TEST_MAIN(TestVelaPrinterImages)
#include "tst_velaprinterimages.moc"
