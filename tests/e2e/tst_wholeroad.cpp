// The whole road of an order: vela-service with vela-hwsim's DS620 and Vela cutter, a login made
// with vela-accounts, uploads, a preview, an order, and the printed and cut sheets; and a dark
// photo under the registration marks, cut on its line by both cutters.
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace {

// A night photo: dark everywhere (grey below 96), also where the registration marks are printed.
QByteArray darkPhotoJpeg()
{
    // Grey levels as qGray weighs them, (11 r + 16 g + 5 b) / 32, stay far below 96: the ground
    // gives 41, the strip at the top 16, and the ellipses run from 32 at i = 0 to 61 at i = 11,
    // whose colour is (75, 63, 26). Keep new colours under 96 too, or isDark() rejects the photo.
    QImage image(1500, 1000, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 48));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor(20 + 5 * i, 30 + 3 * i, 70 - 4 * i));
        painter.drawEllipse(QPointF(125.0 * i, 150 + 60 * (i % 5)), 160, 110);
    }
    // Painted last, so it covers the tops of the ellipses, which reach up to y = 40, and leaves
    // the upper edge evenly dark.
    painter.fillRect(QRect(0, 0, 1500, 120), QColor(15, 15, 25));
    painter.end();
    return VelaRoadClient::encoded(image, "JPG");
}

// Samples a grid of every seventh pixel both ways and stops at the first one with a grey of 96 or
// more.
bool isDark(const QImage& image)
{
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (qGray(image.pixel(x, y)) >= 96)
                return false;
        }
    }
    return true;
}

// Looks up an order in the kiosk's queue by its name, which is the rovaId it was sent under. An
// order that is not found, or an answer that is no JSON array, gives an empty object; its numbers
// then read as 0, so the caller's comparison with the expected sheets fails.
QJsonObject queued(const VelaRoadClient& kiosk, const QByteArray& order)
{
    const QJsonArray orders = QJsonDocument::fromJson(kiosk.request("GET", "/queue", QByteArray()).body).array();
    for (const QJsonValue& entry : orders) {
        if (entry.toObject().value("name").toString().toUtf8() == order)
            return entry.toObject();
    }
    return QJsonObject();
}

} // namespace

// The road is prepared once, but each test starts it itself, with its own seed and machine, and
// cleanup() stops it again. Qt Test calls cleanup() after each data row as well, also after a
// failed one, so the next start() does not meet a road still running.
class TestWholeRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderIsPrintedAndCutOnTheLine();
    void darkPhotoIsCutOnItsLine_data();
    void darkPhotoIsCutOnItsLine();

private:
    VelaWholeRoad m_road;
};

void TestWholeRoad::initTestCase()
{
    m_road.prepare();
}

void TestWholeRoad::cleanup()
{
    m_road.stop();
}

void TestWholeRoad::orderIsPrintedAndCutOnTheLine()
{
    VELA_STEP(m_road.start({"--seed", "2024"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    // Read before the order is sent, as the base for the comparison at the end. Going through
    // QVariant also accepts a count sent as a string, which QJsonValue::toInt() would read as 0.
    const int printsBefore = kiosk.status().value("printCountRemaining").toVariant().toInt();

    const QByteArray rovaId = m_road.login();
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(kiosk.upload(rovaId, "photo.jpg", VelaWholeRoad::photoJpeg(), "image/jpeg"));
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));

    const auto preview =
        kiosk.request("GET", "/photos/sticker.png?rovaId=" + rovaId + "&cutMode=transparent&height=240", QByteArray());
    QCOMPARE(preview.statusCode, 200);
    const QImage previewImage = QImage::fromData(preview.body);
    // fromData() gives a null image when the bytes are no picture, so this tells a bad body from a
    // wrong height.
    QVERIFY(!previewImage.isNull());
    QCOMPARE(previewImage.height(), 240);

    // The first item names no qty and makes one sheet, the second asks for two: 1 + 2 = 3 sheets,
    // the number that the loop, the file count and the print counter below rely on.
    const QJsonObject order{
        {"KAV_ZoduvorAvivavoProduct:1",
         QJsonArray{QJsonObject{{"file", "photo.jpg"}, {"cutMode", "white"}, {"cutIncrease", 24}}}},
        {"KAV_ZoduvorAvivavoProduct:2",
         QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "roundrect.svg"}, {"qty", 2}}}},
    };
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(kiosk.waitForDone(rovaId));

    for (int sheet = 1; sheet <= 3; ++sheet) {
        VELA_STEP(m_road.waitForCutReport(sheet));
        const QJsonObject report = m_road.simulator()->cutReport(sheet);
        QVERIFY2(!report.isEmpty(), qPrintable(QString("no report of sheet %1").arg(sheet)));
        // The whole report serves as the failure message, so a failed bound shows the other
        // measurements too.
        const QByteArray text = QJsonDocument(report).toJson();
        // A field missing from the report reads as 0 and fails here, as it does for the coverage
        // below.
        QVERIFY2(report.value("cutLinePixels").toInt() > 200, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= VelaWholeRoad::boundPixels, text.constData());
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, text.constData());
    }
    QCOMPARE(m_road.simulator()->sheetFiles().size(), 3);
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));
    // Polled for up to 30 seconds, since the counter may follow the finished order late.
    QTRY_COMPARE_WITH_TIMEOUT(kiosk.status().value("printCountRemaining").toVariant().toInt(), printsBefore - 3, 30000);
}

void TestWholeRoad::darkPhotoIsCutOnItsLine_data()
{
    QTest::addColumn<VelaWholeRoad::Machine>("machine");
    QTest::newRow("Vela cutter") << VelaWholeRoad::vela;
    QTest::newRow("Orla cutter") << VelaWholeRoad::orla;
}

// The quiet zone around each mark lets the cutter find them on a dark photo: every sheet printed is
// a sticker cut on its line, none is wasted.
void TestWholeRoad::darkPhotoIsCutOnItsLine()
{
    QFETCH(VelaWholeRoad::Machine, machine);
    const QByteArray photo = darkPhotoJpeg();
    // Checked on the decoded JPEG, not on the painted image, because lossy compression can shift
    // the colours.
    QVERIFY(isDark(QImage::fromData(photo)));
    VELA_STEP(m_road.start({"--seed", "96"}, 0, machine));
    const VelaRoadClient& kiosk = m_road.kiosk();
    const QByteArray rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "night.jpg", photo, "image/jpeg"));
    // Under an outline the photo fills the sheet, the marks' corners too.
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "night.jpg"}, {"cutMode", "circle.svg"}, {"qty", 2}}}}};
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(kiosk.waitForDone(rovaId));

    for (int sheet = 1; sheet <= 2; ++sheet) {
        VELA_STEP(m_road.waitForCutReport(sheet));
        const QJsonObject report = m_road.simulator()->cutReport(sheet);
        const QByteArray text = QJsonDocument(report).toJson();
        QVERIFY2(report.value("cutLinePixels").toInt() > 200, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, text.constData());
        // The bound comes from the row's machine, as the two cutters need not be equally exact.
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= machine.boundPixels, text.constData());
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, text.constData());
    }
    // Two copies, two files: an extra sheet would show here as a third.
    QCOMPARE(m_road.simulator()->sheetFiles().size(), 2);
    const QJsonObject done = queued(kiosk, rovaId);
    QCOMPARE(done.value("sheets").toInt(), 2);
    const QJsonArray copies = done.value("copyStates").toArray();
    // Checked before the loop, which would pass without comparing anything on an empty array.
    QCOMPARE(copies.size(), 2);
    for (const QJsonValue& copy : copies) {
        QCOMPARE(copy.toObject().value("state").toString(), QString("cut"));
        QCOMPARE(copy.toObject().value("lost").toInt(), 0);
    }
}

VELA_TEST_MAIN_SCALED(TestWholeRoad)
#include "tst_wholeroad.moc"
