/*
 * Compares two routes to the same results: one picture placed once and handed on, and the file
 * decoded anew for each use. Pictures are saved to a temporary directory before the first test;
 * placePicture() then yields the placed picture from which the canvas, the cut path and the
 * preview are made, and each is compared with its counterpart made from the file name. The number
 * of decodes is counted in the captured log. The last tests cover a placement without margin and a
 * file that does not exist.
 */
#include "CutpathTestPictures.h"
#include "KAV_StickerCutPath.h"
#include "LogCapture.h"
#include "VelaSettings.h"
#include "VelaSheetImage.h"
#include "VelaTestMain.h"

#include <QRegularExpression>
#include <QTemporaryDir>

// A picture decoded once serves the printed sheet, the traced cut and the preview, and every one
// of them comes out as it does from decoding the file for each.
class TestPlacedPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsDecodingForEach_data();
    void sameAsDecodingForEach();
    void decodedOnce_data();
    void decodedOnce();
    void pictureFillingTheSheetIsTracedFromItsFile();
    void unreadablePicture();

private:
    QString path(const QString& name) const;

    QTemporaryDir m_dir;
};

namespace {

const QSize sheet = VelaSheetImage::printSize();

// Each decode logs the picture's size once.
int decodes(const LogCapture& log)
{
    // The pattern is anchored at both ends, so only a message that consists of nothing but the
    // size counts, such as VelaPrinter::scaleImage(3600x2400). If the wording of that message
    // changes, decodes() returns 0 and decodedOnce() fails.
    static const QRegularExpression decoded("^VelaPrinter::scaleImage\\(\\d+x\\d+\\)$");
    return int(log.texts().filter(decoded).size());
}

} // namespace

void TestPlacedPicture::initTestCase()
{
    // Both settings are fixed before any path is traced, so the tests do not depend on values
    // stored earlier.
    VelaSettings::instance()->setStickerNoseHeight(60);
    VelaSettings::instance()->setStickerNoseStrength(6);
    using CutpathTestPictures::disc;
    // Each save is verified, since a picture that was not written would only show up later as a
    // failed decode in an unrelated row.
    QVERIFY(disc(Qt::transparent, QColor(40, 90, 200)).save(path("disc.png")));
    QVERIFY(
        disc(Qt::white, QColor(200, 40, 60)).convertToFormat(QImage::Format_RGB32).save(path("disc.jpg"), "JPEG", 90));
    // Large enough to be decoded at half its size.
    QVERIFY(CutpathTestPictures::blobs(200, 3, Qt::white)
                .scaled(3600, 2400)
                .convertToFormat(QImage::Format_RGB32)
                .save(path("blobs.jpg"), "JPEG", 85));
    // A single corner pixel with alpha 254 instead of 255: it looks opaque but is not, so a
    // shortcut that treats nearly opaque as opaque on one route only would make the results
    // differ.
    QImage faint = disc(Qt::transparent, QColor(40, 90, 200));
    faint.setPixelColor(0, 0, QColor(255, 255, 255, 254));
    QVERIFY(faint.save(path("faint.png")));
}

QString TestPlacedPicture::path(const QString& name) const
{
    // Names that start with a colon are Qt resources and stay as they are; all others are taken
    // from the temporary directory. This lets one data column hold both disc.png and
    // :/templates/circle.svg.
    return name.startsWith(':') ? name : m_dir.filePath(name);
}

void TestPlacedPicture::sameAsDecodingForEach_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("cutFile");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("increase");

    // Where picture and cutFile are the same, the cut is traced from the picture; where they
    // differ, it comes from an SVG and the picture only supplies the print.
    QTest::newRow("transparent PNG") << "disc.png"
                                     << "disc.png"
                                     << "transparent" << 16;
    QTest::newRow("transparent PNG, not grown") << "disc.png"
                                                << "disc.png"
                                                << "transparent" << 0;
    QTest::newRow("PNG traced white") << "disc.png"
                                      << "disc.png"
                                      << "white" << 8;
    QTest::newRow("JPEG white") << "disc.jpg"
                                << "disc.jpg"
                                << "white" << 16;
    QTest::newRow("JPEG outline") << "disc.jpg"
                                  << "disc.jpg"
                                  << "outline" << 0;
    QTest::newRow("large JPEG decoded smaller") << "blobs.jpg"
                                                << "blobs.jpg"
                                                << "white" << 10;
    QTest::newRow("one pixel not quite opaque") << "faint.png"
                                                << "faint.png"
                                                << "transparent" << 4;
    QTest::newRow("template filling the sheet") << "blobs.jpg"
                                                << ":/templates/circle.svg"
                                                << "circle.svg" << 16;
    QTest::newRow("SVG entry") << "disc.png"
                               << ":/testprint/testprint.svg"
                               << "svg" << 16;
}

void TestPlacedPicture::sameAsDecodingForEach()
{
    QFETCH(QString, picture);
    QFETCH(QString, cutFile);
    QFETCH(QString, mode);
    QFETCH(int, increase);

    // The margin follows from the cut mode and has to be the same on both routes, otherwise the
    // pictures would lie at different places on the sheet.
    const QSize margin = VelaSheetImage::pictureMargin(mode);
    const VelaPlacedPicture placed = VelaSheetImage::placePicture(path(picture), sheet, margin);
    QVERIFY(placed.decoded);
    // Both kinds of canvas are made from the one placed picture, so the first call must not alter
    // what the second one needs.
    for (const bool transparent : {false, true})
        QCOMPARE(VelaSheetImage::canvasImage(placed, transparent),
                 VelaSheetImage::scaleImage(path(picture), sheet, margin, transparent));

    const KAV_StickerCutPath fromPicture(path(cutFile), mode, increase, placed);
    const KAV_StickerCutPath fromFile(path(cutFile), mode, increase, sheet);
    // Two empty paths would also compare equal, so the path from the file is required to hold
    // something first.
    QVERIFY(!fromFile.isEmpty());
    QCOMPARE(fromPicture.painterPath(), fromFile.painterPath());

    // The preview from file names has to place and trace by itself; the other one receives the
    // placed picture and the finished path.
    const QSize previewSize(600, 400);
    QCOMPARE(VelaSheetImage::createPreview(placed, fromPicture, previewSize),
             VelaSheetImage::createPreview(path(picture), path(cutFile), mode, increase, previewSize));
}

void TestPlacedPicture::decodedOnce_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("mode");

    QTest::newRow("transparent PNG") << "disc.png"
                                     << "transparent";
    QTest::newRow("JPEG outline") << "disc.jpg"
                                  << "outline";
}

void TestPlacedPicture::decodedOnce()
{
    QFETCH(QString, picture);
    QFETCH(QString, mode);

    {
        // The capture lives only in this block, so the decodes counted here do not run into the
        // count for the preview below.
        const LogCapture log;
        const VelaPlacedPicture placed =
            VelaSheetImage::placePicture(path(picture), sheet, VelaSheetImage::pictureMargin(mode));
        // The path gets the file name as well as the placed picture; the count of 1 below shows
        // that it traces the placed picture and leaves the file alone.
        const KAV_StickerCutPath cutPath(path(picture), mode, 16, placed);
        const QImage printed = VelaSheetImage::prepareImage(VelaSheetImage::canvasImage(placed, false), cutPath, -1);
        QVERIFY(!cutPath.isEmpty());
        QVERIFY(!printed.isNull());
        QCOMPARE(decodes(log), 1);
    }
    const LogCapture log;
    // The same file is given as picture and as cut, and still only one decode is allowed: the
    // preview has to share its picture with the trace.
    QVERIFY(!VelaSheetImage::createPreview(path(picture), path(picture), mode, 16, QSize(300, 200)).isNull());
    QCOMPARE(decodes(log), 1);
}

// Under an SVG cut mode the picture fills the sheet; a cut traced from it nevertheless lies where
// tracing places the picture, inside the margin.
void TestPlacedPicture::pictureFillingTheSheetIsTracedFromItsFile()
{
    // An empty margin makes this placement differ from the one tracing uses. Had the trace taken
    // its outline from these pixels, the path would be larger than the one appendPNG() gives.
    const VelaPlacedPicture filling = VelaSheetImage::placePicture(path("disc.jpg"), sheet, QSize());
    KAV_StickerCutPath fromPicture;
    QVERIFY(fromPicture.appendPicture(filling, "white", 16));
    KAV_StickerCutPath fromFile;
    QVERIFY(fromFile.appendPNG(path("disc.jpg"), "white", 16, sheet));
    QCOMPARE(fromPicture.painterPath(), fromFile.painterPath());
}

void TestPlacedPicture::unreadablePicture()
{
    // No file of this name is saved in initTestCase(). The failure shows in the decoded flag, and
    // each later step must pass it on as a null image, false or an empty path.
    const VelaPlacedPicture missing = VelaSheetImage::placePicture(path("missing.png"), sheet, QSize(50, 50));
    QVERIFY(!missing.decoded);
    QVERIFY(VelaSheetImage::canvasImage(missing, false).isNull());
    KAV_StickerCutPath cutPath;
    QVERIFY(!cutPath.appendPicture(missing, "white", 16));
    QVERIFY(cutPath.isEmpty());
    QVERIFY(VelaSheetImage::createPreview(missing, cutPath, QSize(300, 200)).isNull());
}

VELA_TEST_MAIN(TestPlacedPicture)
#include "tst_velaplacedpicture.moc"
