/*
 * Decodes generated pictures from files, directly through VelaPictureReader and again by placing
 * them on the sheet. Each data row pairs a picture's bytes with the format name expected. An empty
 * name makes it a refusal row, in which both ways must come back without a picture. For accepted
 * pictures, size and quarters are compared with the upright original, first at full size and then
 * with a reduction by two asked for.
 */
#include "VelaPhonePictures.h"
#include "VelaPictureReader.h"
#include "VelaSheetImage.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QTemporaryDir>

// Phone pictures are read upright and in the formats taken, by the one reader that the sheet, the
// traced cut and the preview all decode through.
class TestVelaPictureReader : public QObject
{
    Q_OBJECT

private slots:
    void phonePicture_data();
    void phonePicture();

private:
    QTemporaryDir m_dir;
};

void TestVelaPictureReader::phonePicture_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("format"); // empty: refused

    // EXIF defines the orientations 1 to 8; 5 to 8 exchange width and height, so the reader's size
    // has to be turned along with its pixels.
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("JPEG with orientation %d", orientation)
            << VelaPhonePictures::jpegWithOrientation(orientation) << "jpeg";
    QTest::newRow("WebP") << VelaPhonePictures::encoded("webp") << "webp";
    QTest::newRow("HEIC") << VelaPhonePictures::encoded("heif") << "heif";
    QTest::newRow("AVIF") << VelaPhonePictures::encoded("avif") << QString();
}

void TestVelaPictureReader::phonePicture()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, format);
    // Without this check the AVIF row would pass on an empty file, which is refused for having no
    // content rather than for its format.
    QVERIFY2(!data.isEmpty(), "Qt's image plugins wrote no such picture");
    // The row's name serves as the file name and has no suffix, so the format has to come from the
    // content.
    const QString path = m_dir.filePath(QTest::currentDataTag());
    writeTestFile(path, data);
    const QSize upright = VelaPhonePictures::upright().size();

    VelaPictureReader reader(path);
    QCOMPARE(reader.isAccepted(), !format.isEmpty());
    const QImage image = reader.read();
    const VelaPlacedPicture placed = VelaSheetImage::placePicture(path, VelaSheetImage::printSize(), QSize());
    if (format.isEmpty()) {
        QVERIFY(image.isNull());
        QVERIFY(!placed.decoded);
        return;
    }
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.size(), upright);
    QCOMPARE(image.size(), upright);
    QCOMPARE(VelaPhonePictures::quarters(image, image.rect()), VelaPhonePictures::uprightQuarters);
    // The sheet is filled from the centre of the picture as the customer saw it.
    QVERIFY(placed.decoded);
    QCOMPARE(VelaPhonePictures::quarters(placed.image, placed.image.rect()), VelaPhonePictures::uprightQuarters);

    VelaPictureReader reduced(path);
    const QImage half = reduced.read(2);
    // The reduction is a request: a reader that cannot decode at reduced size delivers the full
    // picture, and the caller has to cope with both sizes.
    QCOMPARE(half.size(), reduced.decodesReduced() ? upright / 2 : upright);
    QCOMPARE(VelaPhonePictures::quarters(half, half.rect()), VelaPhonePictures::uprightQuarters);
}

VELA_TEST_MAIN(TestVelaPictureReader)
#include "tst_velapicturereader.moc"
