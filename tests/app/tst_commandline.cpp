/*
 * Runs the installed executable with one command line after another and compares its exit code,
 * output and effects on the home. The runs of one test share a home, so an installation or a
 * started service is seen by the next run, while the next row begins with a new one. Where the
 * service goes on in the background or has to shut down, the tests poll its version output or its
 * log, as a returned command does not mean that the service has finished its part.
 */
#include "VelaServiceHome.h"
#include "VelaServiceProgram.h"
#include "VelaTestMain.h"

#include <QScopeGuard>
#include <QSettings>

#include <csignal>
#include <memory>

namespace {

// The %1 stands for the path of the executable, which options() fills in. The comparison is exact,
// so tabs and line ends count.
const char helpText[] =
    "\n%1 -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-status\t: Print the machine, its fault with the remedy, and the queue.\n"
    "\t-queue\t\t: List the orders printing, waiting and recently finished.\n"
    "\t-cancel id\t: Cancel an order: a waiting one is removed, the printing one stops after its sheet.\n"
    "\t-hold id\t: Hold a waiting order until it is released.\n"
    "\t-release id\t: Release a held order.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

// Compares whole lines, so "User=" is not found in a text that has only "User=daemon".
bool hasLine(const QByteArray& text, const QByteArray& line)
{
    return text.split('\n').contains(line);
}

// The default means that the check did not take place. Callers must look at "ran" first, because
// the exit code is 0 then too.
struct Verification
{
    bool ran = false;
    int exitCode = 0;
    QByteArray messages;
};

// systemd's own check of a unit file, where systemd's tools are installed.
Verification verifyUnit(const QString& unitPath, const VelaServiceHome& home, bool userUnit)
{
    QProcess analyze;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", home.runtimeDirectory());
    analyze.setProcessEnvironment(environment);
    // Both output channels end up in "messages", so a caller can ask for complete silence by
    // checking one value.
    analyze.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{"verify", "--man=no", unitPath};
    if (userUnit)
        arguments.prepend("--user");
    analyze.start("systemd-analyze", arguments);
    // This also fails when the program cannot be started, so a machine without systemd-analyze
    // gives the default result. A check that takes longer than a minute counts the same.
    if (!analyze.waitForFinished(60000))
        return {};
    return {true, analyze.exitCode(), analyze.readAll()};
}

} // namespace

// The command line as a person meets it: the real executable, each time in a fresh home. Units go
// into the home's unit directory and systemd is left alone, so that no test writes below /etc.
class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before each row, which also deletes the home of the row before.
    std::unique_ptr<VelaServiceHome> m_home;

    VelaServiceProgram::Result run(const QStringList& arguments)
    {
        // Each run has a new process object, but the home stays, so "-v" after "-install" sees the
        // installed unit.
        VelaServiceProgram program(*m_home);
        return program.run(arguments);
    }

private slots:
    void init() { m_home = std::make_unique<VelaServiceHome>(::geteuid()); }

    // Each row: what runs before, the command line, its exit code and what it prints. A control
    // action leaves the caller's home without settings and starts no service.
    void options_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString installed = "The service Vela Service has been installed under: %1\n";
        // The expected texts are filled in two steps. version.arg("%1", "no") replaces both places
        // at once, %2 by "no" and %1 by "%1" again, so the place for the path survives until
        // options() fills it in.
        const QString version = "The service\n\tVela Service 1.02\n\t%1\n\ninstalled: %2, running: no\n\n";
        // The message takes %2, and the %1 inside the help text is kept in the same way as in the
        // version text.
        const QString usage = QString("vela-service: %2\n") + helpText;
        const QString notRunning = "The service Vela Service is not running\n";
        QTest::newRow("help") << QStringList() << QStringList{"-help"} << 0 << helpText << "";
        QTest::newRow("help, short") << QStringList() << QStringList{"-h"} << 0 << helpText << "";
        QTest::newRow("help, GNU style") << QStringList() << QStringList{"--help"} << 0 << helpText << "";
        QTest::newRow("program version") << QStringList() << QStringList{"--version"} << 0 << "vela-service 1.02\n"
                                         << "";
        QTest::newRow("version") << QStringList() << QStringList{"-version"} << 0 << version.arg("%1", "no") << "";
        QTest::newRow("version, installed")
            << QStringList{"-install"} << QStringList{"-v"} << 0 << version.arg("%1", "yes") << "";
        QTest::newRow("install") << QStringList() << QStringList{"-install"} << 0 << installed << "";
        QTest::newRow("install, short, password")
            << QStringList() << QStringList{"-i", ".\\LocalSystem", "secret"} << 0 << installed << "";
        // Having nothing to do is no failure: the exit code is 0, though the text goes to the
        // error output. "uninstall, not installed" behaves alike.
        QTest::newRow("install, already installed") << QStringList{"-install"} << QStringList{"-i"} << 0 << ""
                                                    << "The service Vela Service is already installed\n";
        QTest::newRow("install, no such user")
            << QStringList() << QStringList{"-install", "no-such-user"} << 255 << ""
            << "The service Vela Service could not be installed\nThere is no user 'no-such-user'\n";
        // A command line that is wrong in itself ends with 2 and prints the help after the reason.
        // A correct one that finds no running service ends with 1, without the help.
        QTest::newRow("install, a third argument") << QStringList() << QStringList{"-i", "a", "b", "c"} << 2 << ""
                                                   << usage.arg("%1", "option '-i' takes at most 2 further arguments");
        QTest::newRow("uninstall") << QStringList{"-install"} << QStringList{"-uninstall"} << 0
                                   << "The service Vela Service has been uninstalled.\n"
                                   << "";
        QTest::newRow("uninstall, not installed") << QStringList() << QStringList{"-u"} << 0 << ""
                                                  << "The service Vela Service is not installed\n";
        QTest::newRow("uninstall, an argument") << QStringList{"-install"} << QStringList{"-u", "now"} << 2 << ""
                                                << usage.arg("%1", "option '-u' takes no further argument");
        // Only "-terminate" prints a line of its own before the common one, with the system's
        // reason.
        QTest::newRow("terminate, nothing runs")
            << QStringList() << QStringList{"-terminate"} << 1 << ""
            << "The service could not be stopped. (No such process)\n" + notRunning;
        QTest::newRow("pause, nothing runs") << QStringList() << QStringList{"-p"} << 1 << "" << notRunning;
        QTest::newRow("resume, nothing runs") << QStringList() << QStringList{"-resume"} << 1 << "" << notRunning;
        QTest::newRow("command, nothing runs") << QStringList() << QStringList{"-c", "5"} << 1 << "" << notRunning;
        QTest::newRow("status, nothing runs") << QStringList() << QStringList{"-status"} << 1 << "" << notRunning;
        QTest::newRow("queue, nothing runs") << QStringList() << QStringList{"-queue"} << 1 << "" << notRunning;
        QTest::newRow("cancel, nothing runs")
            << QStringList() << QStringList{"-cancel", "an-order"} << 1 << "" << notRunning;
        QTest::newRow("hold without an order")
            << QStringList() << QStringList{"-hold"} << 2 << "" << usage.arg("%1", "option '-hold' needs id");
        QTest::newRow("release, two orders") << QStringList() << QStringList{"-release", "a", "b"} << 2 << ""
                                             << usage.arg("%1", "option '-release' takes at most 1 further arguments");
        // The rows for the code cover a number above the range, one below it and a word. The
        // negative one shows that "-1" is read as the code and not as another option.
        QTest::newRow("command out of range")
            << QStringList() << QStringList{"-command", "200"} << 2 << ""
            << usage.arg("%1", "the command code must be a number from 0 to 127, not '200'");
        QTest::newRow("command, negative")
            << QStringList() << QStringList{"-c", "-1"} << 2 << ""
            << usage.arg("%1", "the command code must be a number from 0 to 127, not '-1'");
        QTest::newRow("command, not a number")
            << QStringList() << QStringList{"-c", "five"} << 2 << ""
            << usage.arg("%1", "the command code must be a number from 0 to 127, not 'five'");
        QTest::newRow("command without its code")
            << QStringList() << QStringList{"-command"} << 2 << "" << usage.arg("%1", "option '-command' needs num");
        // Options are matched exactly, with their case and full spelling. Two dashes work for
        // "--help" and "--version" but not for "--exec" or "--install", and an empty argument is
        // an unknown option, not the same as no argument.
        for (const char* option : {"-x", "--exec", "--install", "-V", "-HELP", "--versions", "exec", ""})
            QTest::newRow(qPrintable(QString("unknown option '%1'").arg(option)))
                << QStringList() << QStringList{option} << 2 << ""
                << usage.arg("%1", QString("unknown option '%1'").arg(option));
    }

    void options()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        // The preparation has to succeed, or the row would test another state than the one it
        // names.
        if (!before.isEmpty())
            QCOMPARE(run(before).exitCode, 0);
        const VelaServiceProgram::Result result = run(arguments);
        // The error output is compared first, so that a failing row shows the program's own
        // explanation. Texts without a %1 pass through arg() unchanged.
        QCOMPARE(QString::fromLocal8Bit(result.err), err.arg(VelaServiceProgram::path()));
        QCOMPARE(QString::fromLocal8Bit(result.out), out.arg(VelaServiceProgram::path()));
        QCOMPARE(result.exitCode, exitCode);
        // Reading or changing the state of the installation must not create settings or data as a
        // side effect.
        QVERIFY(!QFileInfo::exists(m_home->path() + "/.config/Korven.ST"));
        QVERIFY(!QFileInfo::exists(m_home->path() + "/.local"));
        QVERIFY(run({"-version"}).out.contains("running: no\n"));
    }

    // Without systemd the service starts as a background process of its own, which the other
    // options reach; an unknown first argument is no option at all.
    void startWithoutSystemd_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no argument") << QStringList();
    }

    void startWithoutSystemd()
    {
        QFETCH(QStringList, arguments);
        m_home->writeSettings(0);
        // Also when the test fails half-way: the instance runs in the background.
        const auto terminate = qScopeGuard([this] { run({"-terminate"}); });
        // run() waits for the end of the process it started, so getting a result at all shows that
        // the service went on in a process of its own.
        const VelaServiceProgram::Result result = run(arguments);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.err, QByteArray());
        // The background process needs some time until it can be reached. Each try runs the
        // executable again and asks it.
        QTRY_VERIFY_WITH_TIMEOUT(run({"-version"}).out.contains("running: yes\n"), 30000);
        QCOMPARE(run({"-terminate"}).exitCode, 0);
        // The closing line comes last in the log. Waiting for it makes sure that the service has
        // shut down before the version is asked for, as "-terminate" may return earlier.
        QTRY_VERIFY_WITH_TIMEOUT(m_home->logText().endsWith(" --- DEBUG LOG CLOSED ---\n\n"), 30000);
        QVERIFY(run({"-version"}).out.contains("running: no\n"));
    }

    // The unit's lines for each kind of account, checked by systemd where its tools are there;
    // a user unit goes into the user's systemd directory.
    void installWritesTheUnit_data()
    {
        // The two lists are compared differently: "lines" has whole lines that must be there,
        // "absentLines" has beginnings that no line may have. "User=" in the second list so rules
        // out "User=daemon" as well.
        QTest::addColumn<bool>("userUnit");
        QTest::addColumn<QStringList>("account");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::addColumn<QByteArrayList>("absentLines");
        const QByteArray exec = "ExecStart=" + VelaServiceProgram::path().toLocal8Bit();
        const QByteArrayList common{
            "[Service]",          "Type=notify",         exec,
            "Restart=on-failure", "NoNewPrivileges=yes", "Description=Vela Stickercutter Service"};
        const QByteArrayList system = common + QByteArrayList{"ProtectSystem=full", "PrivateTmp=yes"};
        // Started on demand: no [Install] section to enable.
        QTest::newRow("root") << false << QStringList() << system << QByteArrayList{"[Install]"};
        // LocalSystem, with or without the prefix and a password, gives the same unit as no
        // account: none of them leads to a "User=" line.
        QTest::newRow("LocalSystem") << false << QStringList{"LocalSystem"} << system << QByteArrayList{"User="};
        QTest::newRow("prefixed LocalSystem")
            << false << QStringList{".\\LocalSystem", "pw"} << system << QByteArrayList{"User="};
        // An account other than root has to be named in the unit and gets the group lp besides.
        // The account "daemon" must exist on the machine, since an unknown user is refused.
        QTest::newRow("an account") << false << QStringList{"daemon"}
                                    << system + QByteArrayList{"User=daemon", "SupplementaryGroups=lp"}
                                    << QByteArrayList{"ProtectHome=yes"};
        // A user unit has the common lines but not those that only a system unit carries.
        QTest::newRow("user unit") << true << QStringList() << common
                                   << QByteArrayList{"User=", "ProtectSystem=full", "After=network.target"};
    }

    void installWritesTheUnit()
    {
        QFETCH(bool, userUnit);
        QFETCH(QStringList, account);
        QFETCH(QByteArrayList, lines);
        QFETCH(QByteArrayList, absentLines);
        if (!userUnit && !VelaServiceHome::runsAsRoot())
            QSKIP("A system unit is written by root only");
        // As root the user unit is installed by the unprivileged user, in its own home.
        VelaServiceHome home(userUnit && VelaServiceHome::runsAsRoot() ? VelaServiceHome::otherUser : ::geteuid());
        VelaServiceProgram program(home);
        QProcessEnvironment environment = home.environment();
        // With this variable set the unit would go into the home's separate unit directory.
        // Without it the program has to find the user's own systemd directory, which is what the
        // row checks.
        if (userUnit)
            environment.remove("VELA_SYSTEMD_UNIT_DIR");
        // Replaces the environment that the constructor took from the home, so it must come before
        // the first run.
        program.setProcessEnvironment(environment);
        QCOMPARE(program.run(QStringList{"-install"} + account).exitCode, 0);

        const QString unitPath = (userUnit ? home.userUnitDirectory() : home.unitDirectory()) + "/vela-service.service";
        QFile unit(unitPath);
        QVERIFY2(unit.open(QIODevice::ReadOnly), qPrintable(unitPath));
        const QByteArray text = unit.readAll();
        for (const QByteArray& line : lines)
            QVERIFY2(hasLine(text, line), line.constData());
        // The line break in front ties the text to the beginning of a line, so the same words
        // further along in a line do not count.
        for (const QByteArray& line : absentLines)
            QVERIFY2(!text.contains("\n" + line), line.constData());

        const Verification verification = verifyUnit(unitPath, home, userUnit);
        if (verification.ran) {
            // An exit code of 0 is not enough: a warning about the unit fails the test too.
            QVERIFY2(verification.exitCode == 0 && verification.messages.isEmpty(), verification.messages.constData());
        } else {
            qInfo("systemd-analyze is not installed: the unit was not verified");
        }

        // Uses the same program object and so the same user and environment as the installation,
        // which makes it look for the unit in the same directory.
        QCOMPARE(program.run({"-uninstall"}).exitCode, 0);
        QVERIFY(!QFile::exists(unitPath));
    }

    void execRunsUntilTerminated_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << QStringList{"-exec"} << int(SIGTERM);
        // "-e" accepts further arguments, unlike "-u", which refuses them.
        QTest::newRow("SIGINT, short option, more arguments")
            << QStringList{"-e", "-platform", "offscreen"} << int(SIGINT);
    }

    void execRunsUntilTerminated()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        const QString settingsPath = m_home->path() + "/.config/Korven.ST/VelaService.ini";
        // The run listens on a free port: another program on this machine may hold 28080, and a
        // service that cannot listen quits at once, so that the signal finds it without its
        // handlers and kills it.
        const quint16 port = VelaServiceHome::freePort();
        // The settings have to be there before the start, since the port and the debug level that
        // the log checks depend on come from them.
        m_home->writeSettings(port);
        VelaServiceProgram process(*m_home);
        process.start(arguments);
        QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
        // The log line shows that the service is up. The signal may be sent only after it.
        QTRY_VERIFY_WITH_TIMEOUT(m_home->logText().contains(QString("Bound service to port %1\n").arg(port)), 30000);
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(30000));
        // A process ended by the signal itself would report CrashExit. A normal exit with code 0
        // shows that the service caught the signal and shut down in order.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);

        const QString log = m_home->logText();
        QVERIFY(log.startsWith("\n"));
        QVERIFY(log.contains("] --- DEBUG LOG OPENED ---\n"));
        // The closing line at the very end shows that nothing was logged after the shutdown.
        QVERIFY(log.endsWith(" --- DEBUG LOG CLOSED ---\n\n"));
        for (const char* dir : {"sessions", "queue", "log"})
            QVERIFY2(QFileInfo(m_home->dataDirectory() + "/" + dir).isDir(), dir);
        // writeSettings() stored only the port, the local restriction and the log level, so the
        // values read here were added to the same file by the service.
        QSettings settings(settingsPath, QSettings::IniFormat);
        QCOMPARE(settings.value("hardwareSetup").toString(), QString("Vela_DS620"));
        QCOMPARE(settings.value("Vela_DS620/cutterUSBDevice").toString(), QString("f1e7:5c04"));
    }
};

VELA_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
