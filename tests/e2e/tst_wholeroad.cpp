// The whole road of an order: vela-service with vela-hwsim's DS620 and Vela cutter, a login made
// with vela-accounts, uploads, a preview, an order, and the printed and cut sheets.
#include "VelaServiceProcess.h"
#include "VelaSettings.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace {

const QByteArray api = "/rova/2.3/api";
constexpr double boundPixels = 6.0;
constexpr int orderTimeoutMs = 240000;

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 92);
    return bytes;
}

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
    return encoded(image, "JPG");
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
    return encoded(image, "PNG");
}

QJsonObject jsonObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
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
    VelaTestHttpClient::Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                         const QByteArray& rovaId, const QByteArray& contentType);
    bool upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes, const QByteArray& type);
    bool sendOrder(const QByteArray& rovaId, const QJsonObject& order);
    bool waitForDone(const QByteArray& rovaId);
    QJsonObject status();
    bool waitForStatus(const QString& key, const QString& value);
    QJsonObject cutReport(int sheet);

    quint16 m_port = 0;
    QString m_queue;
    VelaTestSimulator* m_simulator = nullptr;
    VelaServiceProcess* m_service = nullptr;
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
    delete m_service;
    delete m_simulator;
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
    if (!m_service->start(m_port))
        return false;
    return waitForStatus("cutterStatus", "Idle") && QTest::qWaitFor([&] {
        return status().contains("printCountRemaining");
    }, 30000);
}

VelaTestHttpClient::Response TestWholeRoad::request(const QByteArray& method, const QByteArray& path,
                                                    const QByteArray& body, const QByteArray& rovaId,
                                                    const QByteArray& contentType)
{
    VelaTestHttpClient client;
    if (!client.connectToServer(m_port))
        return VelaTestHttpClient::Response();
    VelaTestHttpClient::Headers headers;
    if (!rovaId.isEmpty())
        headers << qMakePair(QByteArray("rovaId"), rovaId);
    if (!contentType.isEmpty())
        headers << qMakePair(QByteArray("Content-Type"), contentType);
    return client.request(method, api + path, body, headers);
}

QByteArray TestWholeRoad::login()
{
    const QJsonObject credentials{{"login", "demo"}, {"password", "demo secret"}, {"apiAccessKey", m_accessKey}};
    const auto response = request("POST", "/account/session", QJsonDocument(credentials).toJson(), QByteArray(),
                                  "application/json");
    if (response.statusCode != 200)
        qWarning("login refused: %d %s", response.statusCode, response.body.constData());
    return jsonObject(response.body).value("session").toObject().value("rovaId").toString().toLatin1();
}

bool TestWholeRoad::upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes,
                           const QByteArray& type)
{
    const auto response = request("POST", "/photos/" + name, bytes, rovaId, type);
    return response.complete && response.statusCode / 100 == 2;
}

bool TestWholeRoad::sendOrder(const QByteArray& rovaId, const QJsonObject& order)
{
    const auto response = request("POST", "/orders", QJsonDocument(order).toJson(), rovaId, "application/json");
    return response.complete && response.statusCode / 100 == 2;
}

bool TestWholeRoad::waitForDone(const QByteArray& rovaId)
{
    const QString done = QDir(m_queue).filePath(QString::fromLatin1(rovaId) + ".done");
    return QTest::qWaitFor([&] { return QFileInfo(done).isDir(); }, orderTimeoutMs);
}

QJsonObject TestWholeRoad::status()
{
    return jsonObject(request("GET", "/status", QByteArray(), QByteArray(), QByteArray()).body);
}

bool TestWholeRoad::waitForStatus(const QString& key, const QString& value)
{
    return QTest::qWaitFor([&] { return status().value(key).toVariant().toString() == value; }, orderTimeoutMs);
}

// The simulator's account of how the knife went over sheet number sheet.
QJsonObject TestWholeRoad::cutReport(int sheet)
{
    const QString name = QDir(m_simulator->outputDir()).filePath(QString("cut-%1.json").arg(sheet, 4, 10, QChar('0')));
    if (!QTest::qWaitFor([&] { return QFile::exists(name); }, orderTimeoutMs))
        return QJsonObject();
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

void TestWholeRoad::orderIsPrintedAndCutOnTheLine()
{
    QVERIFY(startMachine({"--seed", "2024"}));
    const int printsBefore = status().value("printCountRemaining").toVariant().toInt();

    const QByteArray rovaId = login();
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(upload(rovaId, "photo.jpg", photoJpeg(), "image/jpeg"));
    QVERIFY(upload(rovaId, "sticker.png", stickerPng(), "image/png"));

    const auto preview = request("GET", "/photos/sticker.png?rovaId=" + rovaId + "&cutMode=transparent&height=240",
                                 QByteArray(), QByteArray(), QByteArray());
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
    QVERIFY(sendOrder(rovaId, order));
    QVERIFY(waitForDone(rovaId));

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
    QVERIFY(waitForStatus("cutterStatus", "Idle"));
    QVERIFY(QTest::qWaitFor([&] {
        return status().value("printCountRemaining").toVariant().toInt() == printsBefore - 3;
    }, 30000));
}

void TestWholeRoad::calibrationBringsTheKnifeBackOnTheLine()
{
    QVERIFY(startMachine({"--seed", "77", "--knife-error", "96,-72"}));
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "circle.svg"}}}}};

    QByteArray rovaId = login();
    QVERIFY(upload(rovaId, "sticker.png", stickerPng(), "image/png"));
    QVERIFY(sendOrder(rovaId, order));
    const QJsonObject offTheLine = cutReport(1);
    QVERIFY2(offTheLine.value("maxDeviationPixels").toDouble() > boundPixels,
             QJsonDocument(offTheLine).toJson().constData());
    QVERIFY(waitForDone(rovaId));
    QVERIFY(waitForStatus("cutterStatus", "Idle"));

    const auto calibrate = request("POST", "/status", R"({"cmd": "calibrate"})", QByteArray(), "application/json");
    QCOMPARE(calibrate.statusCode, 204);
    QVERIFY(cutReport(2).value("calibration").toBool());
    QVERIFY(waitForStatus("cutterKnifeOffset", "-150, 84"));
    QVERIFY(waitForStatus("cutterStatus", "Idle"));

    rovaId = login();
    QVERIFY(upload(rovaId, "sticker.png", stickerPng(), "image/png"));
    QVERIFY(sendOrder(rovaId, order));
    const QJsonObject onTheLine = cutReport(3);
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() >= 0, QJsonDocument(onTheLine).toJson().constData());
    QVERIFY2(onTheLine.value("maxDeviationPixels").toDouble() <= boundPixels,
             QJsonDocument(onTheLine).toJson().constData());
    QVERIFY(waitForDone(rovaId));
}

VELA_TEST_MAIN(TestWholeRoad)
#include "tst_wholeroad.moc"
