#include "VelaWholeRoad.h"

#include "VelaSettings.h"
#include "VelaTestStep.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QtTest>

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 92);
    return bytes;
}

QJsonObject jsonObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

const QByteArray VelaWholeRoad::api = "/rova/2.3/api";

QByteArray VelaWholeRoad::photoJpeg()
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

QByteArray VelaWholeRoad::stickerPng()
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

void VelaWholeRoad::prepare()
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

void VelaWholeRoad::start(const QStringList& simulatorArguments)
{
    m_simulator = std::make_unique<VelaTestSimulator>();
    VelaTestSimulator::Options options;
    options.extraArguments = QStringList{"--cutter", "vela"} + simulatorArguments;
    QVERIFY(m_simulator->start(options.timeScaled()));
    m_service = std::make_unique<VelaServiceProcess>();
    VELA_STEP(m_service->start(m_port));
    VELA_STEP(waitForStatus("cutterStatus", "Idle"));
    QTRY_VERIFY_WITH_TIMEOUT(status().contains("printCountRemaining"), 30000);
}

void VelaWholeRoad::stop()
{
    if (m_service && QTest::currentTestFailed())
        qWarning("service output: %s", qPrintable(m_service->output()));
    if (m_simulator && QTest::currentTestFailed())
        qWarning("simulator log: %s", qPrintable(m_simulator->log()));
    m_service.reset();
    m_simulator.reset();
}

VelaTestHttpClient::Response VelaWholeRoad::request(const QByteArray& method, const QByteArray& path,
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

QByteArray VelaWholeRoad::login()
{
    const QJsonObject credentials{{"login", "demo"}, {"password", "demo secret"}, {"apiAccessKey", m_accessKey}};
    const auto response = request("POST", "/account/session", QJsonDocument(credentials).toJson(), QByteArray(),
                                  "application/json");
    if (response.statusCode != 200)
        qWarning("login refused: %d %s", response.statusCode, response.body.constData());
    return jsonObject(response.body).value("session").toObject().value("rovaId").toString().toLatin1();
}

bool VelaWholeRoad::upload(const QByteArray& rovaId, const QByteArray& name, const QByteArray& bytes,
                           const QByteArray& type)
{
    const auto response = request("POST", "/photos/" + name, bytes, rovaId, type);
    return response.complete && response.statusCode / 100 == 2;
}

bool VelaWholeRoad::sendOrder(const QByteArray& rovaId, const QJsonObject& order)
{
    const auto response = request("POST", "/orders", QJsonDocument(order).toJson(), rovaId, "application/json");
    return response.complete && response.statusCode / 100 == 2;
}

QJsonObject VelaWholeRoad::status()
{
    return jsonObject(request("GET", "/status", QByteArray(), QByteArray(), QByteArray()).body);
}

void VelaWholeRoad::waitForDone(const QByteArray& rovaId)
{
    const QString done = QDir(m_queue).filePath(QString::fromLatin1(rovaId) + ".done");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(done).isDir(), orderTimeoutMs);
}

void VelaWholeRoad::waitForStatus(const QString& key, const QString& value)
{
    QTRY_COMPARE_WITH_TIMEOUT(status().value(key).toVariant().toString(), value, orderTimeoutMs);
}

QString VelaWholeRoad::cutReportFile(int sheet) const
{
    return QDir(m_simulator->outputDir()).filePath(QString("cut-%1.json").arg(sheet, 4, 10, QChar('0')));
}

void VelaWholeRoad::waitForCutReport(int sheet)
{
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(cutReportFile(sheet)), qPrintable(QString("no report of sheet %1").arg(sheet)),
                              orderTimeoutMs);
}

QJsonObject VelaWholeRoad::cutReport(int sheet) const
{
    QFile file(cutReportFile(sheet));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

VelaTestSimulator* VelaWholeRoad::simulator() const
{
    return m_simulator.get();
}
