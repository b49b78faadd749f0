// The whole road of an order: vela-service with vela-hwsim's DS620 and Vela cutter, a login made
// with vela-accounts, uploads, a preview, an order, and the printed and cut sheets.
#include "VelaRoadClient.h"
#include "VelaServiceProcess.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace {

constexpr double boundPixels = 6.0;

// A motif on white, for a cut traced around the white.
QByteArray photoJpeg()
{
    QImage image(1200, 900, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 80, 150));
    painter.drawEllipse(QRectF(250, 150, 700, 600));
    painter.setBrush(QColor(40, 160, 90));
    painter.drawRoundedRect(QRectF(450, 300, 300, 300), 40, 40);
    painter.end();
    return VelaRoadClient::encoded(image, "JPG");
}

// A motif on a transparent ground.
QByteArray stickerPng()
{
    QImage image(800, 800, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 200, 40));
    painter.drawEllipse(QRectF(100, 100, 600, 600));
    painter.setBrush(QColor(60, 60, 60));
    painter.drawEllipse(QRectF(300, 300, 200, 200));
    painter.end();
    return VelaRoadClient::encoded(image, "PNG");
}

} // namespace

class TestWholeRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void orderIsPrintedAndCutOnTheLine();
    void calibrationBringsTheKnifeBackOnTheLine();

private:
    bool startMachine(const QStringList& simulatorArguments);
    QByteArray login();
    QJsonObject cutReport(int sheet);

    quint16 m_port = 0;
    QString m_queue;
    VelaTestSimulator* m_simulator = nullptr;
    VelaServiceProcess* m_service = nullptr;
    VelaRoadClient* m_road = nullptr;
    QString m_accessKey;
};

void TestWholeRoad::initTestCase()
{
    m_port = VelaTestHttpClient::freePort();
    VelaSettings* settings = VelaSettings::instance();
    settings->setServerPort(m_port);
    settings->setStickerDrawCutPath(true);
    settings->sync();
    m_queue = settings->queueDirectory();
    VelaServiceProcess accounts;
    QVERIFY(accounts.createLogin("demo", "demo secret"));
    m_accessKey = accounts.accessKey();
}

void TestWholeRoad::cleanup()
{
    if (m_service && QTest::currentTestFailed())
        qWarning("service output: %s", qPrintable(m_service->output()));
    if (m_simulator && QTest::currentTestFailed())
        qWarning("simulator log: %s", qPrintable(m_simulator->log()));
    delete m_road;
    delete m_service;
    delete m_simulator;
    m_road = nullptr;
    m_service = nullptr;
    m_simulator = nullptr;
}

bool TestWholeRoad::startMachine(const QStringList& simulatorArguments)
{
    m_simulator = new VelaTestSimulator;
    VelaTestSimulator::Options options;
    options.extraArguments = QStringList{"--cutter", "vela"} + simulatorArguments;
    if (!m_simulator->start(options))
        return false;
    m_service = new VelaServiceProcess;
    m_road = new VelaRoadClient(m_port, m_accessKey, m_queue);
    if (!m_service->start(m_port))
        return false;
    return m_road->waitForStatus("cutterStatus", "Idle") && QTest::qWaitFor([&] {
        return m_road->status().contains("printCountRemaining");
    }, 30000);
}

QByteArray TestWholeRoad::login()
{
    return m_road->login("demo", "demo secret");
}

QJsonObject TestWholeRoad::cutReport(int sheet)
{
    return VelaRoadClient::cutReport(m_simulator->outputDir(), sheet);
}

void TestWholeRoad::orderIsPrintedAndCutOnTheLine()
{
    QVERIFY(startMachine({"--seed", "2024"}));
    const int printsBefore = m_road->status().value("printCountRemaining").toVariant().toInt();

    const QByteArray rovaId = login();
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(m_road->upload(rovaId, "photo.jpg", photoJpeg(), "image/jpeg"));
    QVERIFY(m_road->upload(rovaId, "sticker.png", stickerPng(), "image/png"));

    const auto preview =
        m_road->request("GET", "/photos/sticker.png?rovaId=" + rovaId + "&cutMode=transparent&height=240",
                        QByteArray());
    QCOMPARE(preview.statusCode, 200);
    const QImage previewImage = QImage::fromData(preview.body);
    QVERIFY(!previewImage.isNull());
    QCOMPARE(previewImage.height(), 240);

    const QJsonObject order{
        {"KAV_ZoduvorAvivavoProduct:1", QJsonArray{QJsonObject{{"file", "photo.jpg"}, {"cutMode", "white"},
                                                               {"cutIncrease", 24}}}},
        {"KAV_ZoduvorAvivavoProduct:2", QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "roundrect.svg"},
                                                               {"qty", 2}}}},
    };
    QVERIFY(m_road->sendOrder(rovaId, order));
    QVERIFY(m_road->waitForDone(rovaId));

    for (int sheet = 1; sheet <= 3; ++sheet) {
        const QJsonObject report = cutReport(sheet);
        QVERIFY2(!report.isEmpty(), qPrintable(QString("no report of sheet %1").arg(sheet)));
        const QByteArray text = QJsonDocument(report).toJson();
        QVERIFY2(report.value("cutLinePixels").toInt() > 200, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() >= 0, text.constData());
        QVERIFY2(report.value("maxDeviationPixels").toDouble() <= boundPixels, text.constData());
        QVERIFY2(report.value("lineCoverage").toDouble() > 0.95, text.constData());
    }
    QCOMPARE(m_simulator->sheetFiles().size(), 3);
    QVERIFY(m_road->waitForStatus("cutterStatus", "Idle"));
    QVERIFY(QTest::qWaitFor([&] {
        return m_road->status().value("printCountRemaining").toVariant().toInt() == printsBefore - 3;
    }, 30000));
}

void TestWholeRoad::calibrationBringsTheKnifeBackOnTheLine()
{
    QVERIFY(startMachine({"--seed", "77", "--knife-error", "96,-72"}));
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "circle.svg"}}}}};

    QByteArray rovaId = login();
    QVERIFY(m_road->upload(rovaId, "sticker.png", stickerPng(), "image/png"));
    QVERIFY(m_road->sendOrder(rovaId, order));
    const QJsonObject offTheLine = cutReport(1);
    QVERIFY2(offTheLine.value("maxDeviationPixels").toDouble() > boundPixels,
             QJsonDocument(offTheLine).toJson().constData());
    QVERIFY(m_road->waitForDone(rovaId));
    QVERIFY(m_road->waitForStatus("cutterStatus", "Idle"));

    const auto calibrate =
        m_road->request("POST", "/status", R"({"cmd": "calibrate"})", QByteArray(), "application/json");
    QCOMPARE(calibrate.statusCode, 204);
    QVERIFY(cutReport(2).value("calibration").toBool());
    QVERIFY(m_road->waitForStatus("cutterKnifeOffset", "-150, 84"));
    QVERIFY(m_road->waitForStatus("cutterStatus", "Idle"));

    rovaId = login();
    QVERIFY(m_road->upload(rovaId, "sticker.png", stickerPng(), "image/png"));
    QVERIFY(m_road->sendOrder(rovaId, order));
    const QJsonObject onTheLine = cutReport(3);
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() >= 0, QJsonDocument(onTheLine).toJson().constData());
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() <= boundPixels,
             QJsonDocument(onTheLine).toJson().constData());
    QVERIFY(m_road->waitForDone(rovaId));
}

VELA_TEST_MAIN(TestWholeRoad)
#include "tst_wholeroad.moc"
