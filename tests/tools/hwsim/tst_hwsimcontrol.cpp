// "vela-hwsim ctl": a running simulator's control socket driven from the command line.
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QDir>
#include <QProcess>

namespace {

// The status stays -1 when the program does not start, times out or crashes, so it cannot be
// mistaken for the exit codes 0, 1 and 2 the tests expect.
struct Run
{
    int status = -1;
    QStringList out;
    QString err;
};

// Runs "vela-hwsim ctl" to its end and collects what it wrote. An empty directory leaves the child
// in the test's own working directory.
Run ctl(const QStringList& arguments, const QByteArray& input = QByteArray(), const QString& directory = QString())
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(VELA_BIN_DIR "/vela-hwsim", QStringList{"ctl"} + arguments);
    Run run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // Closing the channel gives the child its end of input; a run that reads commands from
    // standard input would otherwise wait for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Splits at line ends only and drops empty lines, so leading spaces survive for the help test.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

// The tests share one simulator, so a fault set by one would be seen by the next unless it is
// cleared.
class TestHwSimControl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandsFromArguments();
    void refusedCommandFails();
    void commandsFromStandardInput();
    void missingSimulatorIsReported();
    void helpKeepsItsIndentation();

private:
    VelaTestSimulator m_simulator;
};

void TestHwSimControl::initTestCase()
{
    // Also sets VELA_DEVICE_ROOT, which commandsFromStandardInput() relies on.
    QVERIFY(m_simulator.start());
}

void TestHwSimControl::commandsFromArguments()
{
    const Run run = ctl({"--root", m_simulator.deviceRoot(), "printer fault paper-empty", "printer state"});
    QCOMPARE(run.status, 0);
    // The fault command answers with OK alone, the state command with a status line and its OK.
    QCOMPARE(run.out.size(), 3);
    QCOMPARE(run.out.at(0), QString("OK"));
    QVERIFY2(run.out.at(1).startsWith("status ") && !run.out.at(1).startsWith("status 0 "), qPrintable(run.out.at(1)));
    QCOMPARE(run.out.at(2), QString("OK"));
    QVERIFY(m_simulator.inject("printer clear"));
}

// The socket's path is relative to where the command runs, as an operator types it.
void TestHwSimControl::refusedCommandFails()
{
    // Running in the parent of the device root makes the socket's path relative: the root's
    // directory name followed by control.sock.
    const QString parent = QFileInfo(m_simulator.deviceRoot()).path();
    const Run run = ctl({"--control", QDir(parent).relativeFilePath(m_simulator.controlSocket()),
                         "printer fault no-such-fault", "printer clear"},
                        QByteArray(), parent);
    QCOMPARE(run.status, 1);
    // The second answer shows that a refused command does not stop the ones after it, though the
    // exit code still reports the failure.
    QCOMPARE(run.out.size(), 2);
    QVERIFY(run.out.at(0).startsWith("ERR "));
    QCOMPARE(run.out.at(1), QString("OK"));
}

// The simulator's root is taken from VELA_DEVICE_ROOT, as the service takes it.
void TestHwSimControl::commandsFromStandardInput()
{
    QCOMPARE(qEnvironmentVariable("VELA_DEVICE_ROOT"), m_simulator.deviceRoot());
    const Run run = ctl({}, "printer fault cover-open\n\n  printer clear  \nprinter state\n");
    QCOMPARE(run.status, 0);
    // Three commands give OK, OK, a status line and OK. A blank line that was sent on, or spaces
    // left around "printer clear", would show up here or in the status.
    QCOMPARE(run.out.size(), 4);
    QCOMPARE(run.out.at(1), QString("OK"));
    QVERIFY2(run.out.at(2).startsWith("status 0 "), qPrintable(run.out.at(2)));
}

void TestHwSimControl::missingSimulatorIsReported()
{
    const Run run = ctl({"--control", m_simulator.deviceRoot() + "/nothing.sock", "help"});
    // Exit code 2 sets an unreachable simulator apart from a refused command, which gives 1.
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains("no simulator at"), qPrintable(run.err));
}

// A command's help goes on over indented lines, which show what they belong to.
void TestHwSimControl::helpKeepsItsIndentation()
{
    const Run run = ctl({"--root", m_simulator.deviceRoot(), "help"});
    QCOMPARE(run.status, 0);
    // contains() compares whole lines, so the column spacing has to match exactly.
    QVERIFY(run.out.contains("printer clear             clear faults"));
    QVERIFY(run.out.contains("                          status code until cleared (aborts a print in progress)"));
    QCOMPARE(run.out.last(), QString("OK"));
}

VELA_TEST_MAIN(TestHwSimControl)
#include "tst_hwsimcontrol.moc"
