// The knife calibration on the whole road: vela-service with vela-hwsim's DS620 and a Vela cutter
// whose EEPROM knife offset is off, an order cut off the line, the calibration started through
// the API, and the next order cut on the line.
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

class TestCalibrationRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void calibrationBringsTheKnifeBackOnTheLine();

private:
    VelaWholeRoad m_road;
};

void TestCalibrationRoad::initTestCase()
{
    m_road.prepare();
}

void TestCalibrationRoad::cleanup()
{
    m_road.stop();
}

void TestCalibrationRoad::calibrationBringsTheKnifeBackOnTheLine()
{
    VELA_STEP(m_road.start({"--seed", "77", "--knife-error", "96,-72"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "circle.svg"}}}}};

    QByteArray rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(m_road.waitForCutReport(1));
    const QJsonObject offTheLine = m_road.simulator()->cutReport(1);
    QVERIFY2(offTheLine.value("maxDeviationPixels").toDouble() > VelaWholeRoad::boundPixels,
             QJsonDocument(offTheLine).toJson().constData());
    VELA_STEP(kiosk.waitForDone(rovaId));
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));

    const auto calibrate = kiosk.request("POST", "/status", R"({"cmd": "calibrate"})", QByteArray(), "application/json");
    QCOMPARE(calibrate.statusCode, 204);
    VELA_STEP(m_road.waitForCutReport(2));
    QVERIFY(m_road.simulator()->cutReport(2).value("calibration").toBool());
    VELA_STEP(kiosk.waitForStatus("cutterKnifeOffset", "-150, 84"));
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));

    rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(m_road.waitForCutReport(3));
    const QJsonObject onTheLine = m_road.simulator()->cutReport(3);
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() >= 0, QJsonDocument(onTheLine).toJson().constData());
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() <= VelaWholeRoad::boundPixels,
             QJsonDocument(onTheLine).toJson().constData());
    VELA_STEP(kiosk.waitForDone(rovaId));
}

VELA_TEST_MAIN_SCALED(TestCalibrationRoad)
#include "tst_calibrationroad.moc"
