#include "VelaTestLog.h"
#include "VelaTestMain.h"

#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <csignal>

namespace {

const QString service = QStringLiteral(VELA_BIN_DIR "/vela-service");

const char helpText[] =
    "\n%1 -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

} // namespace

// Runs the real executable, each time in a home of its own with no XDG directories set.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QString dataDir() const { return m_home.path() + "/.local/share/Korven.ST/VelaService"; }

    void prepare(QProcess& process)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_home.path());
        environment.remove("XDG_CONFIG_HOME");
        environment.remove("XDG_DATA_HOME");
        environment.insert("XDG_RUNTIME_DIR", velaTestHome() + "/runtime");
        process.setProcessEnvironment(environment);
        process.setProgram(service);
    }

    struct Result
    {
        int exitCode;
        QByteArray out;
        QByteArray err;
    };

    Result run(const QStringList& arguments)
    {
        QProcess process;
        prepare(process);
        process.setArguments(arguments);
        process.start();
        if (!process.waitForFinished(60000))
            return {-1000, {}, {}};
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

    QString logText() const { return readVelaLogs(dataDir() + "/log"); }

private slots:
    void init()
    {
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
    }

    void help_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("long") << "-help";
        QTest::newRow("short") << "-h";
    }

    void help()
    {
        QFETCH(QString, option);
        const Result result = run({option});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QString(helpText).arg(service).toLocal8Bit());
    }

    void version()
    {
        const Result result = run({"-version"});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out,
            QString("The service\n\tVela Service\n\t%1\n\nis not installed and not running\n\n").arg(service).toLocal8Bit());
    }

    void serviceManagerActions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("no argument") << QStringList() << 252 << QByteArray("The service Vela Service could not start\n");
        QTest::newRow("unknown option") << QStringList{"-x"} << 252
                                        << QByteArray("The service Vela Service could not start\n");
        QTest::newRow("case matters") << QStringList{"-HELP"} << 252
                                      << QByteArray("The service Vela Service could not start\n");
        QTest::newRow("install") << QStringList{"-install"} << 255
                                 << QByteArray("The service Vela Service could not be installed\n");
        QTest::newRow("uninstall") << QStringList{"-u"} << 0 << QByteArray("The service Vela Service is not installed\n");
        QTest::newRow("pause") << QStringList{"-p"} << 0 << QByteArray();
        QTest::newRow("resume") << QStringList{"-resume"} << 0 << QByteArray();
        QTest::newRow("command out of range") << QStringList{"-command", "200"} << 0 << QByteArray();
    }

    void serviceManagerActions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        const Result result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.err, err);
    }

    void terminateWarnsInTheLog()
    {
        const Result result = run({"-terminate"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(logText().contains("WARNING: The service could not be stopped."));
    }

    void execRunsUntilTerminated_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << QStringList{"-exec"} << int(SIGTERM);
        QTest::newRow("SIGINT, short option, more arguments") << QStringList{"-e", "-platform", "offscreen"}
                                                              << int(SIGINT);
    }

    void execRunsUntilTerminated()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        QProcess process;
        prepare(process);
        process.setArguments(arguments);
        process.start();
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(logText().contains("DEBUG: VelaService::start()\n"), 30000);
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        const QString log = logText();
        QVERIFY(log.startsWith("\n"));
        QVERIFY(log.contains("] --- DEBUG LOG OPENED ---\n"));
        QVERIFY(log.endsWith(" --- DEBUG LOG CLOSED ---\n\n"));
        for (const char* dir : {"sessions", "queue", "log"})
            QVERIFY2(QFileInfo(dataDir() + "/" + dir).isDir(), dir);
        QSettings settings(m_home.path() + "/.config/Korven.ST/VelaService.ini", QSettings::IniFormat);
        QCOMPARE(settings.value("serverPort").toInt(), 28080);
        QCOMPARE(settings.value("hardwareSetup").toString(), QString("Vela_DS620"));
        QCOMPARE(settings.value("Vela_DS620/cutterUSBDevice").toString(), QString("f1e7:5c04"));
    }
};

VELA_TEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
