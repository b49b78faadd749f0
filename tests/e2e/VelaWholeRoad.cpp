/*
 * Sets up the whole chain for a test: settings, a simulated printer and cutter, the service
 * process and a kiosk client. prepare() comes first, as it picks the port and creates the access
 * key the clients use; start() then brings up the simulator, the service and the client in that
 * order. killService() with startService() plays a crash, restartService() an orderly restart, and
 * both leave the simulator running. stop() logs what helps to explain a failed test and takes
 * everything down.
 */
#include "VelaWholeRoad.h"

#include "VelaLog.h"
#include "VelaRoadWait.h"
#include "VelaSettings.h"
#include "VelaTestLog.h"
#include "VelaTestStep.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {
// prepare() creates the account with these and login() signs in with them, so both must use the
// same pair.
const QString loginName = QStringLiteral("demo");
const QString password = QStringLiteral("demo secret");
}

// The hardware setup goes into the service's settings, while the cutter and the printer id go to
// the simulator, so each entry must describe one machine to both sides.
const VelaWholeRoad::Machine VelaWholeRoad::vela{QStringLiteral("Vela_DS620"), QStringLiteral("vela"),
                                                 VelaTestSimulator::Options().printerId, boundPixels};
// The Orla plotter's knife strays farther than the Vela unit's.
const VelaWholeRoad::Machine VelaWholeRoad::orla{QStringLiteral("Orla_CX"), QStringLiteral("orla"),
                                                 QStringLiteral("1343:0003"), 6.0};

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
    // Painting has to be finished before the image is read for encoding.
    painter.end();
    return VelaRoadClient::encoded(image, "JPG");
}

QByteArray VelaWholeRoad::stickerPng()
{
    // The format has an alpha channel and PNG keeps it, so the area around the disc stays
    // transparent.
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

void VelaWholeRoad::prepare()
{
    m_port = VelaTestHttpClient::freePort();
    VelaSettings* settings = VelaSettings::instance();
    // The service's command line carries no port, so the settings have to name the one that
    // clients and the start check use.
    settings->setServerPort(m_port);
    settings->setStickerDrawCutPath(true);
    // What the service waited for, shown when a test fails, is in its debug lines.
    settings->setLogLevel(debugLogLevel);
    settings->sync();
    m_queue = settings->queueDirectory();
    // Serves only to run the account tool; it never starts the service and is gone when this
    // returns, which is why the key is copied.
    VelaServiceProcess accounts;
    QVERIFY(accounts.createLogin(loginName, password));
    m_accessKey = accounts.accessKey();
}

void VelaWholeRoad::start(const QStringList& simulatorArguments, int printTimeMs, const Machine& machine)
{
    VelaSettings::instance()->setHardwareSetup(machine.hardwareSetup);
    VelaSettings::instance()->sync();
    m_simulator = std::make_unique<VelaTestSimulator>();
    VelaTestSimulator::Options options;
    // Zero or a negative time keeps the simulator's default.
    if (printTimeMs > 0)
        options.printTimeMs = printTimeMs;
    options.printerId = machine.printerId;
    options.extraArguments = QStringList{"--cutter", machine.cutter} + simulatorArguments;
    // The simulator must be up before the service, which looks for its devices when it starts.
    QVERIFY(m_simulator->start(options.timeScaled()));
    m_service = std::make_unique<VelaServiceProcess>();
    m_kiosk = std::make_unique<VelaRoadClient>(m_port, m_accessKey, m_queue);
    VELA_STEP(m_service->start(m_port));
    // An open port does not yet mean the devices are known: the test may go on only when the
    // cutter is idle and the printer's count has appeared in the status.
    VELA_STEP(m_kiosk->waitForStatus("cutterStatus", "Idle"));
    VELA_WAIT_FOR(m_kiosk->status().contains("printCountRemaining"), VelaRoadClient::orderTimeoutMs,
                  QString("the printer's count"));
}

void VelaWholeRoad::killService()
{
    // The object stays, so startService() can start it again and its output still includes the
    // killed run.
    m_service->kill();
}

// The port the killed service held may have gone to another program meanwhile: the service comes
// back on a port of its own.
void VelaWholeRoad::startService()
{
    m_port = VelaTestHttpClient::freePort();
    VelaSettings::instance()->setServerPort(m_port);
    VelaSettings::instance()->sync();
    // A client's port is fixed when it is built, so a new one replaces it, and a reference
    // obtained from kiosk() earlier is no longer valid.
    m_kiosk = std::make_unique<VelaRoadClient>(m_port, m_accessKey, m_queue);
    VELA_STEP(m_service->start(m_port));
}

void VelaWholeRoad::stop()
{
    // start() may have failed before creating the service or the simulator, so either can be null
    // here. The logs are read before the resets below destroy their sources.
    if (m_service && QTest::currentTestFailed()) {
        qWarning("service output: %s", qPrintable(m_service->output()));
        // The end of the service's log tells what it waited for.
        qWarning("service log: %s", qPrintable(readVelaLogs(VelaSettings::instance()->logDirectory()).right(60000)));
    }
    if (m_simulator && QTest::currentTestFailed())
        qWarning("simulator log: %s", qPrintable(m_simulator->log()));
    m_kiosk.reset();
    // The service goes before the simulator, so its devices still answer while it shuts down.
    m_service.reset();
    m_simulator.reset();
}

void VelaWholeRoad::restartService()
{
    // The port stays the same here, so the existing client and references to it remain usable.
    m_service->stop();
    VELA_STEP(m_service->start(m_port));
    VELA_STEP(m_kiosk->waitForStatus("cutterStatus", "Idle"));
}

const VelaRoadClient& VelaWholeRoad::kiosk() const
{
    // Valid only between start() and stop(); outside that there is no client to refer to.
    return *m_kiosk;
}

QByteArray VelaWholeRoad::login() const
{
    return m_kiosk->login(loginName, password);
}

void VelaWholeRoad::waitForCutReport(int sheet)
{
    VELA_WAIT_FOR(QFile::exists(m_simulator->cutReportFile(sheet)), VelaRoadClient::orderTimeoutMs,
                  QString("the report of sheet %1").arg(sheet));
}

VelaTestSimulator* VelaWholeRoad::simulator() const
{
    // The road keeps ownership; the pointer is null before start() and after stop().
    return m_simulator.get();
}
