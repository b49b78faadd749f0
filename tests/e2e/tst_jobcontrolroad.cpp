// The operator's job control on the whole road: vela-service with vela-hwsim. Orders are held,
// released and cancelled through "/queue", each surviving a restart of the service; the fault
// that keeps them waiting reaches the system log, at a socket of the test's own.
#include "VelaSettings.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

class TestJobControlRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void heldAndCancelledOrdersSurviveARestart();
    void cancelStopsThePrintingOrderAfterItsSheet();

private:
    QJsonArray queue() const;
    QJsonObject order(const QString& name) const;
    QStringList names(const QString& state) const;
    int command(const QString& name, const QByteArray& cmd) const;
    int cancel(const QString& name) const;
    // The lines of the served "/metrics" page.
    QStringList metrics() const;
    // vela-service with arguments against the running service: its exit code and output.
    static int serviceCommand(const QStringList& arguments, QString& output);
    QString syslogText();

    VelaWholeRoad m_road;
    QTemporaryDir m_logDirectory;
    int m_syslog = -1;
    QString m_syslogText;
};

void TestJobControlRoad::initTestCase()
{
    m_road.prepare();
    QVERIFY(m_logDirectory.isValid());
    const QByteArray path = QFile::encodeName(m_logDirectory.filePath("log"));
    m_syslog = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::bind(m_syslog, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The service started by the road inherits them.
    qputenv("VELA_SYSLOG_SOCKET", path);
    qputenv("VELA_JOURNAL_SOCKET", QFile::encodeName(m_logDirectory.filePath("no-journal")));
}

void TestJobControlRoad::cleanupTestCase()
{
    ::close(m_syslog);
}

void TestJobControlRoad::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning("system log: %s", qPrintable(syslogText()));
    m_road.stop();
    // Each test begins with an empty queue.
    QDir queueDirectory(VelaSettings::instance()->queueDirectory());
    for (const QString& name : queueDirectory.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(queueDirectory.filePath(name)).removeRecursively();
}

int TestJobControlRoad::serviceCommand(const QStringList& arguments, QString& output)
{
    QProcess program;
    program.start(QStringLiteral(VELA_BIN_DIR "/vela-service"), arguments);
    if (!program.waitForFinished(60000))
        return -1;
    output = QString::fromUtf8(program.readAllStandardOutput() + program.readAllStandardError());
    return program.exitCode();
}

QString TestJobControlRoad::syslogText()
{
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::recv(m_syslog, buffer, sizeof(buffer), 0);
        if (size <= 0)
            return m_syslogText;
        m_syslogText += QString::fromUtf8(buffer, int(size)) + '\n';
    }
}

QJsonArray TestJobControlRoad::queue() const
{
    return QJsonDocument::fromJson(m_road.kiosk().request("GET", "/queue", QByteArray()).body).array();
}

QJsonObject TestJobControlRoad::order(const QString& name) const
{
    for (const QJsonValue& value : queue()) {
        if (value.toObject().value("name").toString() == name)
            return value.toObject();
    }
    return QJsonObject();
}

QStringList TestJobControlRoad::names(const QString& state) const
{
    QStringList found;
    for (const QJsonValue& value : queue()) {
        if (value.toObject().value("state").toString() == state)
            found << value.toObject().value("name").toString();
    }
    return found;
}

int TestJobControlRoad::command(const QString& name, const QByteArray& cmd) const
{
    return m_road.kiosk()
        .request("POST", "/queue", "{\"cmd\": \"" + cmd + "\"}", name.toLatin1(), "application/json")
        .statusCode;
}

int TestJobControlRoad::cancel(const QString& name) const
{
    return m_road.kiosk().request("DELETE", "/queue", QByteArray(), name.toLatin1()).statusCode;
}

QStringList TestJobControlRoad::metrics() const
{
    VelaTestHttpClient client;
    if (!client.connectToServer(m_road.kiosk().port()))
        return QStringList();
    return QString::fromUtf8(client.get("/metrics").body).split('\n');
}

// Three test prints wait while the printer has no paper: the first is begun and waits for the
// paper, the operator holds the third and cancels the second.
void TestJobControlRoad::heldAndCancelledOrdersSurviveARestart()
{
    VELA_STEP(m_road.start({"--seed", "7"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    QVERIFY(m_road.simulator()->inject("printer fault paper-empty"));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(
            kiosk.request("POST", "/status", "{\"cmd\": \"testPrint\"}", QByteArray(), "application/json").statusCode,
            204);
        // Each its own folder time, so the order they wait in is the order they came in.
        QTRY_COMPARE_WITH_TIMEOUT(queue().size(), i + 1, 30000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(names("printing").size(), 1, 60000);
    const QString first = names("printing").value(0);
    const QStringList waiting = names("pending");
    QCOMPARE(waiting.size(), 2);
    const QJsonObject printing = order(first);
    QCOMPARE(printing.value("kind").toString(), QString("test print"));
    QCOMPARE(printing.value("copies").toInt(), 1);
    QCOMPARE(printing.value("copyStates").toArray().first().toObject().value("state").toString(), QString("pending"));

    // The fault reaches the system log with the copy that waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(syslogText().contains(QString("Fault PaperEmpty: Printer out of paper. Load paper and "
                                                           "ribbon, then close the cover. Order %1 copy 1 of 1 waits.")
                                                       .arg(first)),
                             30000);
    QVERIFY(syslogText().contains(QRegularExpression("<28>[^\n]*Fault PaperEmpty")));

    // The administrator's command line, through the control socket.
    QString output;
    QCOMPARE(serviceCommand({"-status"}, output), 0);
    QVERIFY2(output.contains("Fault: PaperEmpty (warning): Printer out of paper. Load paper and ribbon, then close "
                             "the cover.")
                 && output.contains(QString("Waiting: order %1 copy 1 of 1").arg(first)),
             qPrintable(output));
    QCOMPARE(serviceCommand({"-queue"}, output), 0);
    QVERIFY2(output.startsWith("printing   " + first + "  test print  0 of 1 copies done\n"), qPrintable(output));
    QCOMPARE(serviceCommand({"-hold", waiting.at(1)}, output), 0);
    QCOMPARE(output, QString("Order %1 held.\n").arg(waiting.at(1)));
    QCOMPARE(serviceCommand({"-hold", first}, output), 1);
    QCOMPARE(output, QString("Order %1 is being printed and cannot be held.\n").arg(first));
    QCOMPARE(serviceCommand({"-release", "00000000-0000-0000-0000-000000000000"}, output), 1);
    QCOMPARE(serviceCommand({"-cancel"}, output), 2);
    QCOMPARE(command(waiting.at(1), "hold"), 204);
    QCOMPARE(command(first, "hold"), 409);
    QCOMPARE(command("00000000-0000-0000-0000-000000000000", "hold"), 404);
    QCOMPARE(cancel(waiting.at(0)), 204);
    QCOMPARE(cancel("00000000-0000-0000-0000-000000000000"), 404);
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(VelaSettings::instance()->queueDirectory() + '/' + waiting.at(0)).exists(), 30000);
    QCOMPARE(names("held"), QStringList{waiting.at(1)});
    QTRY_VERIFY_WITH_TIMEOUT(metrics().contains("vela_queue_orders{state=\"held\"} 1"), 30000);
    QVERIFY(metrics().contains("vela_orders_cancelled_total 1"));

    VELA_STEP(m_road.restartService());
    QCOMPARE(names("held"), QStringList{waiting.at(1)});
    QVERIFY(order(waiting.at(0)).isEmpty());

    // The paper is back: the first order is printed and cut, the held one waits on.
    QVERIFY(m_road.simulator()->inject("printer refill 400"));
    QVERIFY(m_road.simulator()->inject("printer clear"));
    VELA_STEP(kiosk.waitForDone(first.toLatin1()));
    QTRY_VERIFY_WITH_TIMEOUT(syslogText().contains("Fault PaperEmpty cleared"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(syslogText().contains(QString("Order %1 finished: 1 of 1 copies made").arg(first)), 30000);
    VELA_STEP(kiosk.waitForStatus("queueState", "idle"));
    QCOMPARE(names("held"), QStringList{waiting.at(1)});
    QCOMPARE(m_road.simulator()->sheetFiles().size(), 1);

    QCOMPARE(serviceCommand({"-release", waiting.at(1)}, output), 0);
    VELA_STEP(kiosk.waitForDone(waiting.at(1).toLatin1()));
    QCOMPARE(order(waiting.at(1)).value("state").toString(), QString("done"));
}

// An order of four copies is cancelled while its first sheet prints: the sheets in the machine are
// finished and cut, no further copy is printed, and the order is kept as cancelled, also after a
// restart.
void TestJobControlRoad::cancelStopsThePrintingOrderAfterItsSheet()
{
    VELA_STEP(m_road.start({"--seed", "8"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    const QByteArray rovaId = m_road.login();
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    const QJsonObject sticker{
        {"KAV_ZoduvorAvivavoProduct:1",
         QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "roundrect.svg"}, {"qty", 4}}}}};
    QVERIFY(kiosk.sendOrder(rovaId, sticker));
    VELA_STEP(kiosk.waitForStatus("queueState", "printing"));
    QCOMPARE(order(rovaId).value("state").toString(), QString("printing"));
    QCOMPARE(order(rovaId).value("copies").toInt(), 4);
    QCOMPARE(cancel(rovaId), 204);
    VELA_STEP(kiosk.waitForDone(rovaId));
    VELA_STEP(kiosk.waitForStatus("queueState", "idle"));

    const QJsonObject cancelled = order(rovaId);
    QCOMPARE(cancelled.value("state").toString(), QString("cancelled"));
    int cut = 0;
    int given = 0;
    for (const QJsonValue& copy : cancelled.value("copyStates").toArray()) {
        cut += copy.toObject().value("state").toString() == "cut";
        given += copy.toObject().value("state").toString() == "cancelled";
    }
    // The sheet that printed, and the next one if it had begun to print while the first was cut.
    QVERIFY2(cut >= 1 && cut <= 2 && cut + given == 4, qPrintable(QJsonDocument(cancelled).toJson()));
    QCOMPARE(m_road.simulator()->sheetFiles().size(), cut);
    QTRY_VERIFY_WITH_TIMEOUT(
        syslogText().contains(QString("Order %1 cancelled: %2 of 4 copies made").arg(QString(rovaId)).arg(cut)), 30000);

    QVERIFY(metrics().contains("vela_orders_cancelled_total 1"));
    QVERIFY(metrics().contains("vela_orders_failed_total 0"));

    VELA_STEP(m_road.restartService());
    QCOMPARE(order(rovaId).value("state").toString(), QString("cancelled"));
    VELA_STEP(kiosk.waitForStatus("queueState", "idle"));
    QCOMPARE(m_road.simulator()->sheetFiles().size(), cut);
}

VELA_TEST_MAIN_SCALED(TestJobControlRoad)
#include "tst_jobcontrolroad.moc"
