// The whole road of an order: vela-service with vela-hwsim's DS620 and Vela cutter, a login made
// with vela-accounts, uploads, a preview, an order, and the printed and cut sheets.
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class TestWholeRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderIsPrintedAndCutOnTheLine();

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
    const int printsBefore = kiosk.status().value("printCountRemaining").toVariant().toInt();

    const QByteArray rovaId = m_road.login();
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(kiosk.upload(rovaId, "photo.jpg", VelaWholeRoad::photoJpeg(), "image/jpeg"));
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));

    const auto preview =
        kiosk.request("GET", "/photos/sticker.png?rovaId=" + rovaId + "&cutMode=transparent&height=240", QByteArray());
    QCOMPARE(preview.statusCode, 200);
    const QImage previewImage = QImage::fromData(preview.body);
    QVERIFY(!previewImage.isNull());
    QCOMPARE(previewImage.height(), 240);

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
        const QByteArray text = QJsonDocument(report).toJson();
        QVERIFY2(report.value("cutLinePixels").toInt() > 200, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= VelaWholeRoad::boundPixels, text.constData());
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, text.constData());
    }
    QCOMPARE(m_road.simulator()->sheetFiles().size(), 3);
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));
    QTRY_COMPARE_WITH_TIMEOUT(kiosk.status().value("printCountRemaining").toVariant().toInt(), printsBefore - 3, 30000);
}

VELA_TEST_MAIN_SCALED(TestWholeRoad)
#include "tst_wholeroad.moc"
