#include "CutterFactory.h"
#include "CutterQueue.h"
#include "LogCapture.h"
#include "RecordingCutter.h"
#include "VelaPrinter.h"
#include "VelaRovaServer.h"
#include "VelaServiceQueue.h"
#include "VelaSettings.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"
#include "VelaWebserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>

#include <memory>

// The queue as the service runs it, wired to a real API behind a real web server, with the
// simulated printer and a recording cutter.
class TestVelaServiceQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceStatusReachesApi();
    void commandsAndServiceSwitchReachDevices();
    void enqueuedOrderStartsTheQueue();

private:
    QVariantMap servedStatus() const;
    bool printerEnabled() const;

    VelaTestSimulator m_simulator;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<VelaWebserver> m_webserver;
    VelaRovaServer* m_api = nullptr;
    std::unique_ptr<VelaServiceQueue> m_queue;
    RecordingCutter* m_cutter = nullptr;
};

void TestVelaServiceQueue::initTestCase()
{
    VelaTestSimulator::Options options;
    options.autoCut = true; // the recording cutter takes no sheet over, so the printer drops it
    QVERIFY(m_simulator.start(options));
    VelaSettings::instance()->setPrinterUSBDevice("1452:8b01");
    // The start-up idle keeps its length: the recording cutter reports idle at once.
    CutterQueue::timing().startupPauseMs = 1;
    VelaPrinter::timing().statusPeriodMs = 50;
    AbstractCutter::timing().firstByteWaitMs = 5;
    AbstractCutter::timing().absentSleepMs = 20;
}

void TestVelaServiceQueue::init()
{
    QDir(VelaSettings::instance()->queueDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(VelaSettings::instance()->queueDirectory()));
    CutterFactory::replace([this](quint32 usbId) {
        m_cutter = new RecordingCutter(usbId, RecordingCutter::Behaviour());
        return m_cutter;
    });
    // The queue's thread logs from its first moment on.
    m_log = std::make_unique<LogCapture>();
    m_api = new VelaRovaServer;
    m_webserver = std::make_unique<VelaWebserver>(quint16(0), true, m_api);
    QVERIFY(m_webserver->isListening());
    m_queue = std::make_unique<VelaServiceQueue>(m_api);
}

void TestVelaServiceQueue::cleanup()
{
    m_queue.reset();
    m_webserver.reset();
    m_log.reset();
    m_cutter = nullptr;
    CutterFactory::replace({});
}

QVariantMap TestVelaServiceQueue::servedStatus() const
{
    VelaTestHttpClient client;
    if (!client.connectToServer(m_webserver->serverPort()))
        return QVariantMap();
    return QJsonDocument::fromJson(client.get("/rova/2.3/api/status").body).toVariant().toMap();
}

// Asked in the printer's thread, after the events that reached the printer before.
bool TestVelaServiceQueue::printerEnabled() const
{
    VelaPrinter* printer = m_queue->queue()->printer();
    bool enabled = false;
    QMetaObject::invokeMethod(
        printer, [printer] { return printer->isEnabled(); }, Qt::BlockingQueuedConnection, &enabled);
    return enabled;
}

void TestVelaServiceQueue::deviceStatusReachesApi()
{
    QTRY_COMPARE_WITH_TIMEOUT(servedStatus().value("printerStatus").toString(), QString("Idle"), 20000);
    QCOMPARE(servedStatus().value("printerType").toString(), QString("DNP DS620"));
    QTRY_COMPARE(servedStatus().value("cutterStatus").toString(), QString("Idle"));
    // The queue's own keys come with them.
    QTRY_COMPARE(servedStatus().value("queueState").toString(), QString("idle"));
}

void TestVelaServiceQueue::commandsAndServiceSwitchReachDevices()
{
    // The cutter takes commands once its work loop runs.
    QTRY_COMPARE(servedStatus().value("cutterStatus").toString(), QString("Idle"));
    emit m_api->executeCommand("calibrate");
    QTRY_COMPARE(m_cutter->commands(), QStringList{"calibrate"});
    QVERIFY(printerEnabled());
    emit m_api->enableService(false);
    QTRY_COMPARE(m_cutter->serviceSwitches(), QList<bool>{false});
    QTRY_VERIFY(!printerEnabled());
}

void TestVelaServiceQueue::enqueuedOrderStartsTheQueue()
{
    // The cutter's first idle has let the queue look into its empty directory.
    QVERIFY(m_log->waitFor(QtDebugMsg, "*** CutterQueue::checkQueue() *** Busy: 0"));
    // The order enters the queue whole, as the API moves a session's folder there.
    const QString id = "11111111-2222-3333-4444-555555555555";
    const QString session = VelaSettings::instance()->sessionDirectory() + '/' + id;
    QVERIFY(QDir().mkpath(session));
    for (const char* name : {"order.json", "testprint.jpg", "testprint.svg"})
        QVERIFY(QFile::copy(QString(":/testprint/") + name, session + '/' + name));
    const QString folder = VelaSettings::instance()->queueDirectory() + '/' + id;
    QVERIFY(QDir().rename(session, folder));
    emit m_api->sessionEnqueued(id);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(folder + ".done").exists(), 20000);
    QTRY_COMPARE(m_cutter->cutPaths().size(), 1);
    QTRY_COMPARE(servedStatus().value("queueOrder").toString(), QString());
    QCOMPARE(servedStatus().value("queueState").toString(), QString("idle"));
}

VELA_TEST_MAIN(TestVelaServiceQueue)
#include "tst_velaservicequeue.moc"
