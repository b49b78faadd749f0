// The whole road with the hardware setup Orla_CX: vela-service with vela-hwsim's printer and Orla
// cutter, an order of two stickers, and the calibration sheet that brings a cutter with a wrong
// knife offset and long steps back onto the printed line.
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
#include <QPainterPath>

namespace {

// The largest deviation onItsLine() still accepts, the bound itself included: a track 6.0 px off
// passes, one 6.1 px off does not.
constexpr double boundPixels = 6.0;

// A five-pointed star on a transparent ground, for a cut traced around it.
QByteArray starPng()
{
    // The format needs an alpha channel, and a new QImage holds undefined pixels, so the ground is
    // filled before anything is painted.
    QImage image(900, 900, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        // Even corners are tips at radius 420, odd ones the notches at 180, 36 degrees apart.
        // Corner 0 lies at -90 degrees, which is up because y grows downward: (450, 470 - 420) =
        // (450, 50). Corner 5 lies at +90 degrees and is a notch, at (450, 650). The star stays
        // within the 900 x 900 image.
        const double radius = i % 2 ? 180 : 420;
        const double angle = (i * 36 - 90) * M_PI / 180;
        const QPointF point(450 + radius * std::cos(angle), 470 + radius * std::sin(angle));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(star, QColor(90, 60, 170));
    // The painter has to let go of the image before it is encoded; it would otherwise still be
    // active on it.
    painter.end();
    return VelaRoadClient::encoded(image, "PNG");
}

// Stripes on white, for a rounded-rectangle template.
QByteArray stripesJpeg()
{
    QImage image(1500, 1000, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Stripe i starts at x = 150 + 200 * i and is 100 wide, so the last one ends at 1250 and white
    // stays on every side of the group.
    for (int i = 0; i < 6; ++i)
        painter.fillRect(QRect(150 + i * 200, 100, 100, 800), QColor(30 + i * 30, 120, 200 - i * 25));
    painter.end();
    return VelaRoadClient::encoded(image, "JPG");
}

// One log line for a cut report. A missing key reads as 0, so an empty report prints as sheet 0
// with no deviation; the verdict belongs to onItsLine(), not to this text.
QString describe(const QJsonObject& report)
{
    return QString("sheet %1, turned %2 degrees: knife track at most %3 px, on average %4 px from the printed line")
        .arg(report.value("sheet").toInt())
        .arg(report.value("placementAngleDegrees").toDouble())
        .arg(report.value("maxDeviationPixels").toDouble())
        .arg(report.value("meanDeviationPixels").toDouble());
}

} // namespace

// The port, login and settings are made once and shared, while the simulator, service and client
// are new for each test. Knife error and scale error therefore stay within the test that asked for
// them.
class TestOrlaRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void twoStickerOrderIsCutOnItsLines();
    void calibrationSheetBringsTheCutBackOnItsLine();

private:
    // QVERIFY and QCOMPARE inside a helper return from the helper, not from the test that called
    // it. Both tests therefore call this through VELA_STEP.
    void startMachine(const QStringList& simulatorArguments);
    QByteArray orderStar(const QJsonObject& order);
    // Gives a verdict instead of asserting, because the calibration test needs a first sheet that
    // fails it.
    bool onItsLine(const QJsonObject& report);

    quint16 m_port = 0;
    QString m_queue;
    QString m_accessKey;
    // These three are owned here, made by startMachine() and deleted by cleanup(). They are null
    // between tests, and some stay null when startMachine() stops early.
    VelaTestSimulator* m_simulator = nullptr;
    VelaServiceProcess* m_service = nullptr;
    VelaRoadClient* m_road = nullptr;
};

void TestOrlaRoad::initTestCase()
{
    m_port = VelaTestHttpClient::freePort();
    VelaSettings* settings = VelaSettings::instance();
    settings->setHardwareSetup("Orla_CX");
    settings->setServerPort(m_port);
    settings->setStickerDrawCutPath(true);
    // The service runs as a process of its own and does not share this one's memory, so the
    // settings are synced before a service process is used.
    settings->sync();
    m_queue = settings->queueDirectory();
    VelaServiceProcess accounts;
    QVERIFY(accounts.createLogin("kiosk", "orla secret"));
    // The process object ends with this function; the key is kept because each test's client is
    // built with it.
    m_accessKey = accounts.accessKey();
}

void TestOrlaRoad::cleanup()
{
    // The logs are read from the objects, so this comes before the deletes. The null checks cover
    // a startMachine() that failed before the service was made.
    if (m_service && QTest::currentTestFailed())
        qWarning("service output: %s", qPrintable(m_service->output()));
    if (m_simulator && QTest::currentTestFailed())
        qWarning("simulator log: %s", qPrintable(m_simulator->log()));
    // Taken down in the reverse order of use: the client, the service it talks to, then the
    // machine the service drives.
    delete m_road;
    delete m_service;
    delete m_simulator;
    // Without the reset, a startMachine() that fails early in the next test would leave old
    // pointers for cleanup() to delete a second time.
    m_road = nullptr;
    m_service = nullptr;
    m_simulator = nullptr;
}

// Starts the simulated devices before the service that looks for them, and returns once the
// service reports the cutter idle. The type is checked last, so a test does not go on with another
// cutter.
void TestOrlaRoad::startMachine(const QStringList& simulatorArguments)
{
    m_simulator = new VelaTestSimulator;
    VelaTestSimulator::Options options;
    options.printerId = "1343:0003";
    options.extraArguments = QStringList{"--cutter", "orla"} + simulatorArguments;
    QVERIFY(m_simulator->start(options.timeScaled()));
    m_service = new VelaServiceProcess;
    m_road = new VelaRoadClient(m_port, m_accessKey, m_queue);
    VELA_STEP(m_service->start(m_port));
    VELA_STEP(m_road->waitForStatus("cutterStatus", "Idle"));
    QCOMPARE(m_road->status().value("cutterType").toString(), QString("KORVEN Orla"));
}

// Logs in, uploads the star and sends order; the session id, empty when anything was refused.
QByteArray TestOrlaRoad::orderStar(const QJsonObject& order)
{
    // Each call opens a session of its own and uploads the star again under the name the order
    // refers to. The || stops at a refused upload, so no order is sent without its picture.
    const QByteArray rovaId = m_road->login("kiosk", "orla secret");
    if (!m_road->upload(rovaId, "star.png", starPng(), "image/png") || !m_road->sendOrder(rovaId, order))
        return QByteArray();
    return rovaId;
}

bool TestOrlaRoad::onItsLine(const QJsonObject& report)
{
    qInfo("%s", qPrintable(describe(report)));
    // A report without data fails here, since its missing line count reads as 0 and more than 200
    // pixels are asked for. Coverage must be above 0.95 as well, so a short stretch of accurate
    // cutting is not enough.
    return report.value("cutLinePixels").toInt() > 200 && report.value("maxDeviationPixels").toDouble() >= 0
        && report.value("maxDeviationPixels").toDouble() <= boundPixels
        && report.value("lineCoverage").toDouble() > 0.95;
}

void TestOrlaRoad::twoStickerOrderIsCutOnItsLines()
{
    VELA_STEP(startMachine({"--seed", "31"}));
    const QByteArray rovaId = m_road->login("kiosk", "orla secret");
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(m_road->upload(rovaId, "star.png", starPng(), "image/png"));
    QVERIFY(m_road->upload(rovaId, "stripes.jpg", stripesJpeg(), "image/jpeg"));
    // The star has no qty and the stripes ask for two, which makes the three sheets checked below:
    // 1 + 2.
    const QJsonObject order{
        {"KAV_ZoduvorAvivavoProduct:1", QJsonArray{QJsonObject{{"file", "star.png"}, {"cutMode", "transparent"}}}},
        {"KAV_ZoduvorAvivavoProduct:2",
         QJsonArray{QJsonObject{{"file", "stripes.jpg"}, {"cutMode", "roundrect.svg"}, {"qty", 2}}}},
    };
    QVERIFY(m_road->sendOrder(rovaId, order));
    VELA_STEP(m_road->waitForDone(rovaId));
    // Sheets are numbered from 1 in the simulator's reports. The count after the loop shows that
    // no fourth sheet was printed.
    for (int sheet = 1; sheet <= 3; ++sheet) {
        const QJsonObject report = m_simulator->cutReport(sheet, VelaRoadClient::orderTimeoutMs);
        QVERIFY2(onItsLine(report), QJsonDocument(report).toJson().constData());
    }
    QCOMPARE(m_simulator->sheetFiles().size(), 3);
    VELA_STEP(m_road->waitForStatus("cutterStatus", "Idle"));
}

// One machine runs through three sheets: the order cut off its line, the calibration sheet, and
// the same order again. It is not restarted in between, so the third sheet is cut by the machine
// that was just calibrated.
void TestOrlaRoad::calibrationSheetBringsTheCutBackOnItsLine()
{
    VELA_STEP(startMachine({"--seed", "8", "--knife-error", "96,-72", "--scale-error", "0.3,0.3"}));
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "star.png"}, {"cutMode", "circle.svg"}}}}};
    QByteArray rovaId = orderStar(order);
    QVERIFY(!rovaId.isEmpty());
    const QJsonObject offTheLine = m_simulator->cutReport(1, VelaRoadClient::orderTimeoutMs);
    QVERIFY2(!onItsLine(offTheLine), QJsonDocument(offTheLine).toJson().constData());
    // The first order is finished and the cutter idle before calibration is asked for, so sheet 2
    // can be taken as the calibration sheet.
    VELA_STEP(m_road->waitForDone(rovaId));
    VELA_STEP(m_road->waitForStatus("cutterStatus", "Idle"));

    const auto calibrate =
        m_road->request("POST", "/status", R"({"cmd": "calibration"})", QByteArray(), "application/json");
    QCOMPARE(calibrate.statusCode, 204);
    const QJsonObject calibration = m_simulator->cutReport(2, VelaRoadClient::orderTimeoutMs);
    // The flag in the report confirms that sheet 2 is the calibration sheet and not another copy
    // of the order.
    QVERIFY(calibration.value("calibration").toBool());
    VELA_STEP(m_road->waitForStatus("cutterStatus", "Idle"));
    // 0.3 % too far is put right by a scale of 880 on both axes.
    const QByteArray all = m_road->request("GET", "/status?elements=all", QByteArray()).body;
    // The scale arrives as text with two values, such as "880,880". The size is checked first
    // because at(1) needs a second entry.
    const QStringList scale = QJsonDocument::fromJson(all).object().value("cutterScale").toString().split(',');
    QCOMPARE(scale.size(), 2);
    // Values from 872 to 888 pass on either axis. Text that is no number becomes 0, which is 880
    // away and fails.
    QVERIFY2(qAbs(scale.at(0).toInt() - 880) <= 8 && qAbs(scale.at(1).toInt() - 880) <= 8, qPrintable(scale.join(',')));

    // The order is the same object as before, so the calibration is what differs between sheets 1
    // and 3.
    rovaId = orderStar(order);
    QVERIFY(!rovaId.isEmpty());
    const QJsonObject onTheLine = m_simulator->cutReport(3, VelaRoadClient::orderTimeoutMs);
    QVERIFY2(onItsLine(onTheLine), QJsonDocument(onTheLine).toJson().constData());
    VELA_STEP(m_road->waitForDone(rovaId));
}

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
VELA_TEST_MAIN_SCALED(TestOrlaRoad)
#include "tst_orlaroad.moc"
