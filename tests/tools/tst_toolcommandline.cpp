// The tools' command lines as a person meets them: what each refuses, with which exit code and
// message. 2 is a mistake on the command line, 1 a task that could not be done.
#include "VelaTestMain.h"

#include <QImage>
#include <QProcess>

namespace {

// Starts the built command-line tools as separate processes and compares what a user would meet:
// the exit code, standard error and standard output. A table of command lines feeds one checking
// slot, and another slot runs a cut to its end and looks for the files it leaves. Both go through
// the same process helper and work in one temporary directory. The setup slot must have saved a
// picture there first, because the command lines name it by a relative path.
struct Run
{
    // Stays -1 when the tool did not start, crashed or ran out of time, so such a run cannot match
    // an expected 0, 1 or 2.
    int exitCode = -1;
    QString out;
    QString err;
};

Run runTool(const QString& tool, const QStringList& arguments, const QString& directory)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps a value set in the developer's shell from reaching the tool and changing the result.
    environment.remove("VELA_DEVICE_ROOT");
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(directory);
    process.start(VELA_BIN_DIR "/" + tool, arguments);
    // Gives the tool end of file on standard input, so one that reads it does not wait there until
    // the time limit.
    process.closeWriteChannel();
    Run run;
    // The limit is two minutes. On this early return the QProcess destructor kills a tool that is
    // still running, and both texts stay empty.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace

class TestToolCommandLine : public QObject
{
    Q_OBJECT

private:
    // Shared by the slots, so what one run leaves behind is still there for the next; the
    // directory goes away with the test object.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QImage picture(120, 80, QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, so the background has to be set. The loops then
        // paint an opaque block 60 by 40 pixels, from (30, 20) to (89, 59), with clear space on
        // each side.
        picture.fill(Qt::transparent);
        for (int y = 20; y < 60; ++y)
            for (int x = 30; x < 90; ++x)
                picture.setPixel(x, y, qRgb(40, 90, 200));
        // When this fails in initTestCase, Qt Test does not go on to the other test slots.
        QVERIFY(picture.save(m_dir.filePath("photo.png")));
    }

    // Each row: the tool, its arguments, the exit code, the start of standard error and a text
    // of standard output.
    void refusesWhatItDoesNotKnow_data()
    {
        // The names and types here must match the QFETCH lines of the slot below, and each row
        // gives its values in this order.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("out");
        // Both parser-based and hand-written usage errors print the message, an empty line and
        // then the usage text. Matching stops at "Usage: ", so the help can change without
        // touching the rows.
        const QString cutpathUsage = "\n\nUsage: ";
        QTest::newRow("cutpath, unknown option") << "vela-cutpath" << QStringList{"--bogus", "photo.png"} << 2
                                                 << "vela-cutpath: Unknown option 'bogus'." + cutpathUsage << "";
        QTest::newRow("cutpath, no picture")
            << "vela-cutpath" << QStringList() << 2 << "vela-cutpath: give exactly one picture" + cutpathUsage << "";
        QTest::newRow("cutpath, two pictures") << "vela-cutpath" << QStringList{"photo.png", "photo.png"} << 2
                                               << "vela-cutpath: give exactly one picture" + cutpathUsage << "";
        QTest::newRow("cutpath, option without its value")
            << "vela-cutpath" << QStringList{"photo.png", "-o"} << 2 << "vela-cutpath: Missing value after '-o'."
            << "";
        QTest::newRow("cutpath, version") << "vela-cutpath" << QStringList{"--version"} << 0 << ""
                                          << "vela-cutpath 1.02\n";
        QTest::newRow("cutpath, help") << "vela-cutpath" << QStringList{"--help"} << 0 << ""
                                       << "--svg <file>";
        // Expects 1 rather than 2, because vela-cutpath reports an unknown mode as a failed task.
        // The picture must be one that exists: its readability is checked before the mode.
        QTest::newRow("cutpath, unknown mode")
            << "vela-cutpath" << QStringList{"--mode", "bogus", "photo.png"} << 1
            << "vela-cutpath: unknown cut mode 'bogus': white, outline, transparent, or an outline with --svg\n"
            << "";
        QTest::newRow("cutpath, missing outline") << "vela-cutpath" << QStringList{"-s", "nosuch.svg", "photo.png"} << 1
                                                  << "vela-cutpath: cannot read the outline nosuch.svg\n"
                                                  << "";
        QTest::newRow("cutpath, missing picture")
            << "vela-cutpath" << QStringList{"nosuch.png"} << 1 << "vela-cutpath: cannot read the picture nosuch.png\n"
            << "";
        QTest::newRow("hwsim, unknown option") << "vela-hwsim" << QStringList{"--root", "sim", "--bogus"} << 2
                                               << "vela-hwsim: Unknown option 'bogus'.\n\nUsage: "
                                               << "";
        QTest::newRow("hwsim, no root") << "vela-hwsim" << QStringList{"--no-stdin"} << 2
                                        << "vela-hwsim: --root is required\n\nUsage: "
                                        << "";
        QTest::newRow("hwsim, root without its value")
            << "vela-hwsim" << QStringList{"--root"} << 2 << "vela-hwsim: Missing value after '--root'."
            << "";
        QTest::newRow("hwsim, stray argument")
            << "vela-hwsim" << QStringList{"--root", "sim", "orla"} << 2 << "vela-hwsim: unknown argument 'orla'"
            << "";
        QTest::newRow("hwsim, unknown cutter")
            << "vela-hwsim" << QStringList{"--root", "sim", "--cutter", "x"} << 2 << "vela-hwsim: invalid cutter option"
            << "";
        QTest::newRow("hwsim, version") << "vela-hwsim" << QStringList{"--version"} << 0 << ""
                                        << "vela-hwsim 1.02\n";
        QTest::newRow("hwsim ctl, unknown option")
            << "vela-hwsim" << QStringList{"ctl", "--bogus"} << 2 << "vela-hwsim ctl: Unknown option 'bogus'."
            << "";
        QTest::newRow("hwsim ctl, no simulator named")
            << "vela-hwsim" << QStringList{"ctl", "help"} << 2 << "vela-hwsim ctl: say which simulator"
            << "";
        QTest::newRow("hwsim ctl, version") << "vela-hwsim" << QStringList{"ctl", "--version"} << 0 << ""
                                            << "vela-hwsim ctl 1.02\n";
        // vela-accounts has no option parser, so an unknown option is reported as an unknown
        // command.
        QTest::newRow("accounts, unknown command")
            << "vela-accounts" << QStringList{"--bogus"} << 2 << "vela-accounts: unknown command '--bogus'\n\nUsage: "
            << "";
        QTest::newRow("accounts, no command")
            << "vela-accounts" << QStringList() << 2 << "vela-accounts: no command given\n\nUsage: "
            << "";
        // Like the other accounts rows, this one ends before the tool creates its credentials
        // object. A row that got further would work on the real entries of the user who runs the
        // tests.
        QTest::newRow("accounts, argument missing")
            << "vela-accounts" << QStringList{"add-client"} << 2 << "vela-accounts: 'add-client' takes exactly one"
            << "";
        QTest::newRow("accounts, version") << "vela-accounts" << QStringList{"--version"} << 0 << ""
                                           << "vela-accounts 1.02\n";
    }

    void refusesWhatItDoesNotKnow()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QFETCH(QString, out);
        const Run run = runTool(tool, arguments, m_dir.path());
        // An empty expectation demands silence on standard error; any other text has to match its
        // start only.
        QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
        // Every string contains the empty string, so rows with an empty last column do not check
        // standard output.
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
        // Compared after the texts, so that a wrong message is shown in full instead of being
        // hidden behind a wrong code.
        QCOMPARE(run.exitCode, exitCode);
        // "sim" is the root the hwsim rows name; a refused command line must not have created it.
        QVERIFY(!QFileInfo::exists(m_dir.filePath("sim")));
    }

    void cutpathCreatesItsOutputFolder()
    {
        // Neither "new" nor "new/folder" exists yet, so the tool has to create both levels. The
        // output names begin with "photo", the picture's name without its suffix.
        const Run run =
            runTool("vela-cutpath", {"-s", ":/templates/circle.svg", "-o", "new/folder", "photo.png"}, m_dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        for (const char* file : {"photo-sheet.png", "photo-commands.txt", "photo-preview.png"})
            QVERIFY2(QFileInfo(m_dir.filePath("new/folder/") + file).isFile(), file);
    }
};

VELA_TEST_MAIN(TestToolCommandLine)
#include "tst_toolcommandline.moc"
