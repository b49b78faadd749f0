// Phone pictures on the whole road: uploaded over HTTP as a phone hands them over, ordered, and
// printed by vela-hwsim's DS620 as the customer saw them.
#include "VelaPhonePictures.h"
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Used both in the body and in the request's Content-Type header, which must agree for the parts
// to be found.
const QByteArray boundary = "----phonepicture7d1f";

// Builds a form with one file part. The delimiter is the boundary with two dashes before it, and
// the closing one has two more after it. The blank line ends the part's headers, and the line
// break after the data belongs to the delimiter, so the picture's bytes stay unchanged.
QByteArray multipartBody(const QByteArray& fileName, const QByteArray& type, const QByteArray& data)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName
        + "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
}

} // namespace

// The machine is started once and serves every row, so printed sheets add up from row to row and
// the test has to count from where it begins.
class TestPhonePicturesRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void printedAsTheCustomerSawIt_data();
    void printedAsTheCustomerSawIt();

private:
    VelaWholeRoad m_road;
};

void TestPhonePicturesRoad::initTestCase()
{
    m_road.prepare();
    VELA_STEP(m_road.start({"--seed", "2026"}));
}

void TestPhonePicturesRoad::cleanupTestCase()
{
    m_road.stop();
}

void TestPhonePicturesRoad::printedAsTheCustomerSawIt_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("refusal"); // empty: printed

    // The eight values of the EXIF orientation tag. Even ones are sent as a multipart form and odd
    // ones as a plain body, so both ways of uploading meet turned and mirrored pictures.
    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("JPEG with orientation %d", orientation)
            << QByteArray("photo.jpg") << QByteArray("image/jpeg")
            << VelaPhonePictures::jpegWithOrientation(orientation) << (orientation % 2 == 0) << QString();
    QTest::newRow("WebP") << QByteArray("chat.webp") << QByteArray("image/webp") << VelaPhonePictures::encoded("webp")
                          << true << QString();
    QTest::newRow("HEIC") << QByteArray("phone.heic") << QByteArray("image/heic") << VelaPhonePictures::encoded("heif")
                          << false << QString();
    // The one row that expects a refusal. The text is compared as the beginning of the service's
    // message, so more may follow it.
    QTest::newRow("AVIF") << QByteArray("phone.avif") << QByteArray("image/avif") << VelaPhonePictures::encoded("avif")
                          << false << "Bad file: 'phone.avif': not a supported picture format: image/avif";
}

void TestPhonePicturesRoad::printedAsTheCustomerSawIt()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, multipart);
    QFETCH(QString, refusal);
    // A picture that could not be encoded fails its row here, before an empty upload could be
    // mistaken for a fault of the service.
    QVERIFY2(!data.isEmpty(), "Qt's image plugins wrote no such picture");
    const VelaRoadClient& kiosk = m_road.kiosk();
    const QByteArray rovaId = m_road.login();
    QCOMPARE(rovaId.size(), 36);

    // The form carries name and type inside its part and goes to a fixed path; the plain upload
    // carries the name in the path and the type in the header.
    const auto upload = multipart ? kiosk.request("POST", "/photos/upload", multipartBody(fileName, type, data), rovaId,
                                                  "multipart/form-data; boundary=" + boundary)
                                  : kiosk.request("POST", "/photos/" + fileName, data, rovaId, type);
    // A refused picture ends its row here: status 400 with the expected message, and no order is
    // sent.
    if (!refusal.isEmpty()) {
        QCOMPARE(upload.statusCode, 400);
        const QString message = QJsonDocument::fromJson(upload.body).object().value("message").toString();
        QVERIFY2(message.startsWith(refusal), qPrintable(message));
        return;
    }
    QCOMPARE(upload.statusCode, 200);

    // Counted before the order because earlier rows left their sheets: with two there already,
    // this row must end with three.
    const int sheetsBefore = m_road.simulator()->sheetFiles().size();
    const QJsonObject order{
        {"KAV_ZoduvorAvivavoProduct:1", QJsonArray{QJsonObject{{"file", QString(fileName)}, {"cutMode", "rect.svg"}}}}};
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(kiosk.waitForDone(rovaId));
    const QStringList sheets = m_road.simulator()->sheetFiles();
    // Also ensures that the list is not empty before last() is called on it.
    QCOMPARE(sheets.size(), sheetsBefore + 1);
    // The printer gets the sheet turned by half a turn.
    const QImage sheet = QImage(sheets.last()).mirrored(true, true);
    QVERIFY(!sheet.isNull());
    // Every printed row is held to the same upright pattern, so all eight orientations must come
    // out alike on paper.
    QCOMPARE(VelaPhonePictures::quarters(sheet, sheet.rect()), VelaPhonePictures::uprightQuarters);
}

VELA_TEST_MAIN_SCALED(TestPhonePicturesRoad)
#include "tst_phonepicturesroad.moc"
