/*
 * Runs the built service as a child process in a private home and judges it from outside, by its
 * log, its port and its exit code. Each test writes the settings first, since they must be on disk
 * when the process starts, then launches it and waits. The tests share one temporary home, which
 * is emptied before each of them, so a log holds no lines of an earlier run.
 */
#include "VelaTestLog.h"
#include "VelaTestMain.h"

#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

// The service's start as a person meets it: the real executable in the foreground.
class TestVelaService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QString logText() const { return readVelaLogs(m_home.path() + "/data/Korven.ST/VelaService/log"); }

    void writeSettings(int port)
    {
        // The destructor writes pending values when this function returns, so the file is complete
        // before start() is called.
        QSettings settings(m_home.path() + "/config/Korven.ST/VelaService.ini", QSettings::IniFormat);
        settings.setValue("serverPort", port);
        settings.setValue("onlyLocal", true);
    }

    void start(QProcess& service)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        environment.insert("XDG_DATA_HOME", m_home.path() + "/data");
        environment.insert("VELA_DEVICE_ROOT", m_home.path() + "/no-devices");
        service.setProcessEnvironment(environment);
        service.start(VELA_BIN_DIR "/vela-service", {"-exec"});
        QVERIFY(service.waitForStarted());
    }

private slots:
    void init()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void portZeroBindsAChosenPort()
    {
        writeSettings(0);
        QProcess service;
        start(service);
        // The newline in the pattern keeps a half-written line from matching, which could give
        // port 45 for 45123.
        QRegularExpression bound("\\[LOGGED Information\\] Bound service to port (\\d+)\n");
        QTRY_VERIFY_WITH_TIMEOUT(bound.match(logText()).hasMatch(), 30000);
        const int port = bound.match(logText()).captured(1).toInt();
        QVERIFY(port > 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(port));
        QVERIFY(client.waitForConnected(10000));
        ::kill(pid_t(service.processId()), SIGTERM);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 0);
    }

    void portInUseEndsTheService()
    {
        // Listening without a port number lets the system choose a free one. The occupant holds it
        // until the test ends.
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost));
        writeSettings(occupant.serverPort());
        QProcess service;
        start(service);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        // A failed bind also ends with code 0, so only the log tells it from an ordinary stop.
        QCOMPARE(service.exitCode(), 0);
        const QString log = logText();
        QVERIFY(log.contains(QString("[LOGGED Error] Failed to bind to port %1\n").arg(occupant.serverPort())));
        QVERIFY(!log.contains("Bound service"));
        QVERIFY(!log.contains("CutterQueue"));
    }
};

VELA_TEST_MAIN(TestVelaService)
#include "tst_velaservice.moc"
