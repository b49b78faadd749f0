/*
 * Drives the log's message handler directly and compares the dated files it writes with the
 * expected text. The tests share one temporary directory, the settings singleton, which holds the
 * log folder, and a clock that stands still unless a test moves it. A test picks its own folder
 * first, writes, and closes the log before it reads the file, so that the closing marker is in it.
 * A fatal message ends the process, so that case starts this same program again as a child and
 * inspects what it left behind.
 */
#include "VelaLog.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What the log takes as the present time. A test that moves it has to move it back, because the
// file names expected elsewhere carry the date 2026-03-14.
QDateTime fixedNow;

// Reads fixedNow at each call, so assigning to the variable moves the log's clock without setting
// another one.
QDateTime fixedClock()
{
    return fixedNow;
}

QString pidText()
{
    return QString::number(QCoreApplication::applicationPid());
}

} // namespace

class TestVelaLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString logDir(const QString& name) const { return m_dir.path() + "/" + name; }

    // A file that cannot be opened reads as empty text, so a missing log shows up where the caller
    // looks for its content.
    static QString readFile(const QString& path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(file.readAll());
    }

    // Calls the handler without going through Qt's logging, so neither category rules nor the
    // installed message handler decide whether the text arrives.
    static void log(QtMsgType type, const QString& text) { logMessageHandler(type, QMessageLogContext(), text); }

    // Closing first ends the file of the test before; the next message then opens one in the new
    // folder.
    void useLogDir(const QString& name)
    {
        closeLogFile();
        VelaSettings::instance()->setLogPath(logDir(name));
    }

private slots:
    void initTestCase()
    {
        // True only in the child started by fatalExitsAfterClosedMarker. It runs before the clock
        // is replaced, so the child's file is named after the real date.
        if (qEnvironmentVariableIsSet("VELA_LOG_FATAL_CHILD")) {
            VelaSettings::instance()->setLogPath(qEnvironmentVariable("VELA_LOG_FATAL_CHILD"));
            log(QtDebugMsg, "before the end");
            log(QtFatalMsg, "the end");
            // Reached only if the fatal message returned; the parent checks that this text is
            // absent.
            log(QtDebugMsg, "never written");
        }
        // Two seconds before midnight, so that adding three seconds crosses into the next day.
        fixedNow = QDateTime(QDate(2026, 3, 14), QTime(23, 59, 58, 125));
        setLogClock(&fixedClock);
    }

    void cleanupTestCase()
    {
        closeLogFile();
        setLogClock(&QDateTime::currentDateTime);
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("word");
        QTest::newRow("debug") << int(QtDebugMsg) << "DEBUG: ";
        QTest::newRow("warning") << int(QtWarningMsg) << "WARNING: ";
        QTest::newRow("critical") << int(QtCriticalMsg) << "CRITICAL: ";
        QTest::newRow("info") << int(QtInfoMsg) << "";
        // -1 is no QtMsgType value; such a message is written without a level word, just like an
        // information.
        QTest::newRow("service message") << -1 << "";
    }

    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, word);
        // The row's name serves as the folder, so each file holds exactly one opened and one
        // closed marker and can be compared whole.
        useLogDir(QTest::currentDataTag());
        log(QtMsgType(type), "Hello \xc3\xa4");
        closeLogFile();
        const QString prefix = "23:59:58.125 [" + pidText() + "] ";
        // The opened marker and the messages carry the process id, the closed marker only the
        // time. An empty line stands before the first marker and after the last.
        QCOMPARE(readFile(logDir(QTest::currentDataTag()) + "/2026-03-14-VelaService.log"),
                 "\n" + prefix + "--- DEBUG LOG OPENED ---\n" + prefix + word + "Hello \xc3\xa4\n"
                     + "23:59:58.125 --- DEBUG LOG CLOSED ---\n\n");
    }

    void existingFileIsContinued()
    {
        useLogDir("continued");
        log(QtDebugMsg, "first");
        closeLogFile();
        log(QtDebugMsg, "second");
        closeLogFile();
        const QString text = readFile(logDir("continued") + "/2026-03-14-VelaService.log");
        // Two markers in one file show that opening it again appends and does not truncate.
        QCOMPARE(text.count("--- DEBUG LOG OPENED ---"), 2);
        QVERIFY(text.indexOf("DEBUG: first") < text.indexOf("DEBUG: second"));
    }

    void dateChangeSwitchesFile()
    {
        useLogDir("midnight");
        log(QtDebugMsg, "late");
        // 23:59:58.125 becomes 00:00:01.125 on 15 March. The log learns of the new day with the
        // next message, so the closing line of the old file already carries the new time.
        fixedNow = fixedNow.addSecs(3);
        log(QtDebugMsg, "early");
        closeLogFile();
        const QString before = readFile(logDir("midnight") + "/2026-03-14-VelaService.log");
        const QString after = readFile(logDir("midnight") + "/2026-03-15-VelaService.log");
        QVERIFY(before.endsWith("DEBUG: late\n00:00:01.125 --- DEBUG LOG CLOSED ---\n\n"));
        QVERIFY(after.startsWith("\n00:00:01.125 [" + pidText() + "] --- DEBUG LOG OPENED ---\n"));
        QVERIFY(after.contains("DEBUG: early\n"));
        fixedNow = fixedNow.addSecs(-3);
    }

    void logPathChangeClosesFile()
    {
        useLogDir("old");
        log(QtDebugMsg, "in old");
        VelaSettings::instance()->setLogPath(logDir("new"));
        // Read without closeLogFile: setting the path must itself have closed the old file, and
        // the next line expects it to have made the new folder.
        QVERIFY(readFile(logDir("old") + "/2026-03-14-VelaService.log").endsWith("--- DEBUG LOG CLOSED ---\n\n"));
        QVERIFY(QFileInfo(logDir("new")).isDir());
        log(QtDebugMsg, "in new");
        closeLogFile();
        QVERIFY(readFile(logDir("new") + "/2026-03-14-VelaService.log").contains("DEBUG: in new\n"));
    }

    void unwritableDirectoryLosesMessages()
    {
        // A plain file where a parent folder is needed makes creating the folder fail whatever the
        // user's rights, even for root.
        QFile blocker(logDir("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        useLogDir("blocker/log");
        log(QtWarningMsg, "lost");
        log(QtWarningMsg, "lost again");
        QVERIFY(!QFileInfo::exists(logDir("blocker/log")));
        // After the failure a usable folder must be enough for the log to write again.
        useLogDir("recovered");
        log(QtDebugMsg, "written again");
        closeLogFile();
        QVERIFY(readFile(logDir("recovered") + "/2026-03-14-VelaService.log").contains("written again"));
    }

    void fatalExitsAfterClosedMarker()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VELA_LOG_FATAL_CHILD", logDir("fatal"));
        // A leak report at exit would replace the exit code of 1 that is expected below.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        // A normal exit with code 1 tells the handler's own ending from the abort with which Qt
        // answers a fatal message.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        const QDir dir(logDir("fatal"));
        const QStringList files = dir.entryList({"*-VelaService.log"});
        QCOMPARE(files.size(), 1);
        const QString text = readFile(dir.filePath(files.first()));
        QVERIFY(text.contains("] DEBUG: before the end\n"));
        QVERIFY(text.contains("] FATAL: the end\n"));
        QVERIFY(text.endsWith(" --- DEBUG LOG CLOSED ---\n\n"));
        QVERIFY(!text.contains("never written"));
    }

    void debugLinesOnlyAtTheDebugLevel_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("debugWritten");
        QTest::newRow("information") << 0 << false;
        QTest::newRow("debug") << debugLogLevel << true;
        QTest::newRow("most detail") << 4 << true;
        // Going back down from 4 shows that debug lines are switched off again, not only on.
        QTest::newRow("back to information") << 0 << false;
    }

    // Every category follows the level as it changes, the default one and Qt's own as well.
    void debugLinesOnlyAtTheDebugLevel()
    {
        QFETCH(int, level);
        QFETCH(bool, debugWritten);
        // The prefix keeps the row "debug" out of the folder that lineFormat uses for its row of
        // the same name.
        const QString tag = QString("level %1").arg(QTest::currentDataTag());
        useLogDir(tag);
        // Made before the level is set, so the category has to follow a change that comes after
        // it.
        const QLoggingCategory category("vela.test.log");
        const QtMessageHandler testHandler = installLogHandler();
        VelaSettings::instance()->setLogLevel(level);
        qCDebug(category, "a debug line");
        qDebug("a debug line of the default category");
        qCInfo(category, "an information");
        qCWarning(category, "a warning");
        const bool qtDebugEnabled = QLoggingCategory("qt.test.log").isDebugEnabled();
        // Put back before the first check, since a failing check leaves the function at once.
        qInstallMessageHandler(testHandler);
        closeLogFile();
        const QString text = readFile(logDir(tag) + "/2026-03-14-VelaService.log");
        QCOMPARE(text.contains("DEBUG: a debug line\n"), debugWritten);
        QCOMPARE(text.contains("DEBUG: a debug line of the default category\n"), debugWritten);
        QVERIFY(text.contains("] an information\n"));
        QVERIFY(text.contains("WARNING: a warning\n"));
        // Qt's own categories keep their debug lines off (the rules in place still choose).
        QVERIFY(!qtDebugEnabled);
    }
};

VELA_TEST_MAIN(TestVelaLog)
#include "tst_velalog.moc"
