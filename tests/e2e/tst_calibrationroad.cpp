// The knife calibration on the whole road: vela-service with vela-hwsim's DS620 and a Vela cutter
// whose EEPROM knife offset is off, an order cut off the line, the calibration started through
// the API, and the next order cut on the line.
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Checks the calibration from two sides: the offset the service shows in its status, and the
// deviation the simulator measures in its cut reports. Both tests share one road, whose port and
// login are prepared once, while each starts a simulator and a service of its own and cleanup ends
// them. A test asks for its sheets by report number, and a calibration takes a number just as an
// order's sheet does, so adding a cut shifts the numbers after it.
class TestCalibrationRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void calibrationBringsTheKnifeBackOnTheLine();
    void calibrationOutlivesARestart();

private:
    VelaWholeRoad m_road;
};

void TestCalibrationRoad::initTestCase()
{
    m_road.prepare();
}

void TestCalibrationRoad::cleanup()
{
    // Runs after a failed test too, so a check that returns early leaves no simulator or service
    // behind for the next test.
    m_road.stop();
}

void TestCalibrationRoad::calibrationBringsTheKnifeBackOnTheLine()
{
    // A cutter of its own: no calibration kept from another test applies to it.
    VELA_STEP(m_road.start({"--seed", "77", "--knife-error", "96,-72", "--serial", "VS-1000-K"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "circle.svg"}}}}};

    QByteArray rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    QVERIFY(kiosk.sendOrder(rovaId, order));
    VELA_STEP(m_road.waitForCutReport(1));
    const QJsonObject offTheLine = m_road.simulator()->cutReport(1);
    // A report without the value reads as 0 and fails here, so the test can't go on without a
    // measured error to correct.
    QVERIFY2(offTheLine.value("maxDeviationPixels").toDouble() > VelaWholeRoad::boundPixels,
             QJsonDocument(offTheLine).toJson().constData());
    VELA_STEP(kiosk.waitForDone(rovaId));
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));

    const auto calibrate =
        kiosk.request("POST", "/status", R"({"cmd": "calibrate"})", QByteArray(), "application/json");
    // The 204 comes before the result is checked: the cut report, the new offset and the idle
    // cutter are each waited for below.
    QCOMPARE(calibrate.statusCode, 204);
    VELA_STEP(m_road.waitForCutReport(2));
    QVERIFY(m_road.simulator()->cutReport(2).value("calibration").toBool());
    VELA_STEP(kiosk.waitForStatus("cutterKnifeOffset", "-150, 84"));
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));

    // An order takes its session folder, upload included, into the queue, so the second order
    // needs a login and an upload of its own.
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

void TestCalibrationRoad::calibrationOutlivesARestart()
{
    // The knife error adds to the offset -150, 84 that calibration arrives at: -150 - 80 = -230
    // and 84 + 60 = 144, the value expected before calibrating.
    VELA_STEP(m_road.start({"--seed", "5", "--knife-error", "-80,60", "--serial", "VS-2000-R"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    const auto calibration = [&] {
        const auto answer = kiosk.request("GET", "/status?elements=cutterKnifeOffset,cutterCalibrated", QByteArray());
        return QJsonDocument::fromJson(answer.body).object();
    };
    QCOMPARE(calibration().value("cutterKnifeOffset").toString(), QString("-230, 144"));
    const auto calibrate =
        kiosk.request("POST", "/status", R"({"cmd": "calibrate"})", QByteArray(), "application/json");
    QCOMPARE(calibrate.statusCode, 204);
    VELA_STEP(kiosk.waitForStatus("cutterKnifeOffset", "-150, 84"));
    VELA_STEP(kiosk.waitForStatus("cutterStatus", "Idle"));
    // Kept to compare after the restart: the same time there shows that the calibration was read
    // back and not made anew.
    const QString calibrated = calibration().value("cutterCalibrated").toString();
    QVERIFY2(QDateTime::fromString(calibrated, Qt::ISODate).isValid(), qPrintable(calibrated));

    VELA_STEP(m_road.restartService());
    QCOMPARE(calibration().value("cutterKnifeOffset").toString(), QString("-150, 84"));
    QCOMPARE(calibration().value("cutterCalibrated").toString(), calibrated);

    const QByteArray rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    QVERIFY(kiosk.sendOrder(rovaId,
                            {{"KAV_ZoduvorAvivavoProduct:10x15ips",
                              QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "circle.svg"}}}}}));
    // The simulator runs on through the restart and keeps its count: the calibration was report 1,
    // this order's sheet is 2.
    VELA_STEP(m_road.waitForCutReport(2));
    const QJsonObject report = m_road.simulator()->cutReport(2);
    // The default of -1 makes a report without the value fail; read as 0 it would pass for a
    // perfect cut.
    QVERIFY2(report.value("maxDeviationPixels").toDouble(-1) >= 0, QJsonDocument(report).toJson().constData());
    QVERIFY2(report.value("maxDeviationPixels").toDouble() <= VelaWholeRoad::boundPixels,
             QJsonDocument(report).toJson().constData());
    VELA_STEP(kiosk.waitForDone(rovaId));
}

VELA_TEST_MAIN_SCALED(TestCalibrationRoad)
#include "tst_calibrationroad.moc"
