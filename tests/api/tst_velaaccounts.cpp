/*
 * Runs the vela-accounts program as a separate process and checks its exit codes, its two output
 * streams and what it leaves in the settings file. Commands go through runTool, which pipes in a
 * password, or through addAccountOnTerminal, which gives the program a pseudo-terminal to prompt
 * on. Results are cross-checked in the test process with VelaCredentials and with the raw text
 * from settingsText. That settings file is state shared by all the test functions, which Qt Test
 * runs in order of declaration. So noBuiltInCredentials must stay first, and later functions find
 * what earlier ones left, such as the client 'test client'.
 */
#include "VelaCredentials.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// VELA_BIN_DIR must expand to a string literal, because it is joined to the next literal at
// compile time.
const QString tool = VELA_BIN_DIR "/vela-accounts";

struct Run
{
    // Stays distinct from the codes the tests expect of the program: 0, 1 and 2.
    int exitCode = -1;
    QString out;
    QString err;
};

// With the default closeInput the program meets end of input after the given bytes, or at once
// when input is empty; the "nothing" row of unusablePasswords depends on that.
Run runTool(const QStringList& arguments, const QByteArray& input = QByteArray(), bool closeInput = true)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForStarted();
    process.write(input);
    if (closeInput)
        process.closeWriteChannel();
    // False after a minute without an exit, and also when the program never started; both end as
    // exit code -1. The QProcess destructor kills a program that is still running.
    const bool finished = process.waitForFinished(60000);
    Run run;
    // A tool that hangs must not read as a clean exit with code 0.
    run.exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Opens the file anew on each call, so it sees what another process has just written.
QString settingsText()
{
    QFile file(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Korven.ST/VelaService.ini"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// Reads from the terminal until text has appeared; returns everything read.
QByteArray readUntil(int terminal, const QByteArray& text, QByteArray& seen)
{
    // The search covers everything gathered so far, so a prompt split over two reads is still
    // found, and text that has already arrived returns without reading. The prompts stay distinct
    // because "Repeat password: " has a small p and does not match "Password: ".
    while (!seen.contains(text)) {
        pollfd descriptor{terminal, POLLIN, 0};
        // The 30 seconds apply to each wait, not to the whole loop; 0 means timeout and a negative
        // value an error.
        if (poll(&descriptor, 1, 30000) <= 0)
            break;
        char buffer[256];
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        // On Linux, reading the master side fails once the program has closed its end, so an early
        // exit ends the loop instead of hanging it.
        if (count <= 0)
            break;
        seen.append(buffer, int(count));
    }
    return seen;
}

struct TerminalRun
{
    bool forked = false;
    bool typed = false; // both password lines were written whole
    // Raw value from waitpid, to be decoded with WIFEXITED and WEXITSTATUS. The initial 0 would
    // decode as a clean exit, so tests must check forked and typed first.
    int status = 0;
    QByteArray seen;
};

// The newline stands in for the Enter key. A short or failed write gives false.
bool typeLine(int terminal, const QByteArray& text)
{
    const QByteArray line = text + '\n';
    return write(terminal, line.constData(), size_t(line.size())) == line.size();
}

// Runs "add-account name" on a terminal, types the password at each of the two prompts, and
// reads until lastText has appeared before taking the exit status.
TerminalRun addAccountOnTerminal(const char* name, const QByteArray& password, const QByteArray& repeated,
                                 const QByteArray& lastText)
{
    TerminalRun run;
    int terminal = -1;
    // Returns in both processes: the child has the new terminal as its standard streams, while the
    // parent holds the master side in terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0)
        return run;
    run.forked = true;
    if (child == 0) {
        execl(VELA_BIN_DIR "/vela-accounts", "vela-accounts", "add-account", name, static_cast<char*>(nullptr));
        // Reached only if execl failed. _exit skips the exit handlers and stream buffers copied
        // from the test process, and 127 then fails the tests' status checks.
        _exit(127);
    }
    // Wait for the prompt before typing: bytes sent while the terminal still echoes would turn up
    // in seen.
    readUntil(terminal, "Password: ", run.seen);
    if (!typeLine(terminal, password))
        return run;
    readUntil(terminal, "Repeat password: ", run.seen);
    if (!typeLine(terminal, repeated))
        return run;
    run.typed = true;
    readUntil(terminal, lastText, run.seen);
    waitpid(child, &run.status, 0);
    // Closed only after waitpid, since closing the master hangs up the terminal and could end the
    // program with SIGHUP.
    close(terminal);
    return run;
}

} // namespace

// The operator's tool, run as a program in the private test home.
class TestVelaAccounts : public QObject
{
    Q_OBJECT

private slots:
    void noBuiltInCredentials_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accessKey");
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("admin") << "admin"
                               << "admin"
                               << "";
        QTest::newRow("nil key") << "admin"
                                 << ""
                                 << "00000000-0000-0000-0000-000000000000";
    }

    void noBuiltInCredentials()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, accessKey);
        QVERIFY(VelaCredentials().accounts().isEmpty());
        QVERIFY(VelaCredentials().clients().isEmpty());
        QVERIFY(!VelaCredentials().checkLogin(login, password, accessKey, nullptr));
    }

    void accountFromStandardInput()
    {
        // The space and comma belong to the password; the login below succeeds only with the whole
        // line minus its line end.
        const Run added = runTool({"add-account", "carol"}, "carols secret, with comma\n");
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.out, QString("Account 'carol' added.\n"));
        QVERIFY(settingsText().contains("$argon2id$"));
        QVERIFY(!settingsText().contains("carols secret"));
        const QString file = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Korven.ST/VelaService.ini");
        // Qt reports the current user's rights in the User bits besides the Owner bits, so those
        // are masked out. What remains must equal mode 0600: a single group or other bit fails the
        // comparison.
        QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(runTool({"list-accounts"}).out, QString("carol\n"));

        // checkLogin takes an access key along with login and password, so a client must exist
        // before a login can succeed.
        const QString key = VelaCredentials().addClient("test client");
        QString description;
        QVERIFY(VelaCredentials().checkLogin("carol", "carols secret, with comma", key, &description));
        QCOMPARE(description, QString("test client"));

        // Adding an existing login changes its password. The input ends in CR LF, and the login
        // with plain "new secret" shows that the carriage return is not kept.
        const Run changed = runTool({"add-account", "carol"}, "new secret\r\n");
        QCOMPARE(changed.out, QString("Password of account 'carol' changed.\n"));
        QVERIFY(VelaCredentials().checkLogin("carol", "new secret", key, nullptr));
        QVERIFY(!VelaCredentials().checkLogin("carol", "carols secret, with comma", key, nullptr));

        QCOMPARE(runTool({"remove-account", "carol"}).exitCode, 0);
        QVERIFY(runTool({"list-accounts"}).out.isEmpty());
        // The client key is still registered here, so the refusal comes from the missing account.
        QVERIFY(!VelaCredentials().checkLogin("carol", "new secret", key, nullptr));
    }

    // An operator account is stored beside the kiosk accounts, whose entries stay as they were
    // before roles: login and verifier only.
    void operatorAccounts()
    {
        QCOMPARE(runTool({"add-account", "kim"}, "kiosk secret\n").exitCode, 0);
        const QString kioskOnly = settingsText();
        // The search covers the whole file, so no login or client description used up to the end
        // of this function may contain "role".
        QVERIFY(!kioskOnly.contains("role"));
        const Run added = runTool({"add-account", "--operator", "olive"}, "operator secret\n");
        QCOMPARE(added.exitCode, 0);
        QCOMPARE(added.out, QString("Operator account 'olive' added.\n"));
        // Entries are numbered from 1: kim is 1 and olive 2. This holds only if earlier tests
        // removed their accounts, as carol was; one left over would make olive 3.
        QVERIFY(settingsText().contains("2\\role=operator"));
        QVERIFY(!settingsText().contains("operator secret"));
        QCOMPARE(runTool({"list-accounts"}).out, QString("kim\nolive  operator\n"));

        const QString key = VelaCredentials().addClient("operator desk");
        VelaCredentials credentials;
        QCOMPARE(credentials.prepareLogin("olive", key).role, VelaCredentials::Role::Operator);
        QCOMPARE(credentials.prepareLogin("kim", key).role, VelaCredentials::Role::Kiosk);
        QVERIFY(credentials.checkLogin("olive", "operator secret", key, nullptr));

        // A new password without the option makes the account a kiosk's again.
        const Run changed = runTool({"add-account", "olive"}, "new secret\n");
        QCOMPARE(changed.out, QString("Password of account 'olive' changed.\n"));
        QCOMPARE(VelaCredentials().role("olive"), VelaCredentials::Role::Kiosk);
        // The option is accepted after the login as well as before it.
        QCOMPARE(runTool({"add-account", "olive", "--operator"}, "new secret\n").out,
                 QString("Password of operator account 'olive' changed.\n"));
        QCOMPARE(VelaCredentials().role("olive"), VelaCredentials::Role::Operator);

        QCOMPARE(runTool({"remove-account", "olive"}).exitCode, 0);
        QCOMPARE(runTool({"remove-account", "kim"}).exitCode, 0);
        QVERIFY(!settingsText().contains("role"));
        // removeClient takes the digest of the key, not the key itself.
        QVERIFY(VelaCredentials().removeClient(VelaCredentials::keyDigest(key)));
    }

    void unusablePasswords_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        // A lone newline is a line holding an empty password, whereas no bytes at all means there
        // was no line to read; each has its own message.
        QTest::newRow("empty line") << QByteArray("\n") << "the password must not be empty";
        QTest::newRow("nothing") << QByteArray() << "no password on standard input";
    }

    void unusablePasswords()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        const Run run = runTool({"add-account", "dave"}, input);
        QCOMPARE(run.exitCode, 1);
        // Compares the whole error output, so any additional line fails the test.
        QCOMPARE(run.err, "vela-accounts: " + message + "\n");
        QVERIFY(!VelaCredentials().accounts().contains("dave"));
    }

    void passwordFromTerminalIsNotEchoed()
    {
        const TerminalRun run = addAccountOnTerminal("erin", "typed secret", "typed secret", "added.");
        QVERIFY(run.forked);
        QVERIFY(run.typed);
        QVERIFY2(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0, run.seen.constData());
        QVERIFY(run.seen.contains("Account 'erin' added."));
        // seen holds all that the terminal showed, echo included, so a password echoed at either
        // prompt would be found.
        QVERIFY2(!run.seen.contains("typed secret"), run.seen.constData());
        QVERIFY(VelaCredentials().accounts().contains("erin"));
    }

    void differingTerminalPasswordsAreRefused()
    {
        // "differ" is awaited as part of the refusal message; neither password contains it.
        const TerminalRun run = addAccountOnTerminal("frank", "one", "two", "differ");
        QVERIFY(run.forked);
        QVERIFY(run.typed);
        QVERIFY(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
        QVERIFY(!VelaCredentials().accounts().contains("frank"));
    }

    void clients()
    {
        const Run added = runTool({"add-client", "Kiosk 3"});
        QCOMPARE(added.exitCode, 0);
        const QString key = added.out.trimmed();
        // Matches a random (version 4) UUID in lower case without braces: the third group starts
        // with 4 and the fourth with 8, 9, a or b.
        QVERIFY2(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                     .match(key)
                     .hasMatch(),
                 qPrintable(added.out));
        // Standard output carries the key alone, so it can be captured directly; the notice goes
        // to standard error.
        QCOMPARE(added.out, key + "\n");
        QVERIFY(added.err.contains("only time"));
        QVERIFY(!settingsText().contains(key));
        QVERIFY(settingsText().contains(VelaCredentials::keyDigest(key)));

        const QString fingerprint = VelaCredentials::keyDigest(key).left(VelaCredentials::fingerprintLength);
        const Run listed = runTool({"list-clients"});
        // A substring check, because clients left by earlier tests are listed too.
        QVERIFY(listed.out.contains(fingerprint + "  Kiosk 3\n"));
        QVERIFY(!listed.out.contains(key));

        const QString second = runTool({"add-client", "Kiosk 4"}).out.trimmed();
        QCOMPARE(runTool({"remove-client", key}).exitCode, 0);
        QVERIFY(!runTool({"list-clients"}).out.contains("Kiosk 3"));
        // Six characters satisfy the minimum of four tested in failures, and upper case checks
        // that letter case is ignored.
        const QString secondFingerprint = VelaCredentials::keyDigest(second).left(6).toUpper();
        const Run removed = runTool({"remove-client", secondFingerprint});
        QCOMPARE(removed.exitCode, 0);
        QVERIFY(removed.out.contains("Kiosk 4"));
        QVERIFY(!runTool({"list-clients"}).out.contains("Kiosk 4"));
    }

    // Code 2 marks a command line that is wrong in form; code 1 marks a well-formed command that
    // could not be carried out.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList() << 2 << "no command given";
        QTest::newRow("unknown command") << QStringList({"add-user", "x"}) << 2 << "unknown command 'add-user'";
        QTest::newRow("missing login") << QStringList({"add-account"}) << 2
                                       << "'add-account' takes exactly one non-empty argument";
        QTest::newRow("empty login") << QStringList({"remove-account", ""}) << 2
                                     << "'remove-account' takes exactly one non-empty argument";
        QTest::newRow("password on the command line") << QStringList({"add-account", "gina", "secret"}) << 2
                                                      << "'add-account' takes exactly one non-empty argument";
        QTest::newRow("operator option elsewhere")
            << QStringList({"list-accounts", "--operator"}) << 2 << "'list-accounts' takes no argument";
        // The option does not count as the login, which leaves no argument.
        QTest::newRow("operator option without a login")
            << QStringList({"add-account", "--operator"}) << 2 << "'add-account' takes exactly one non-empty argument";
        QTest::newRow("argument to a listing")
            << QStringList({"list-clients", "all"}) << 2 << "'list-clients' takes no argument";
        QTest::newRow("unknown account") << QStringList({"remove-account", "nobody"}) << 1
                                         << "there is no account 'nobody'";
        // Eight characters pass the length check, so the lookup itself has to fail; no stored
        // digest may begin with them.
        QTest::newRow("unknown client") << QStringList({"remove-client", "ffffffff"}) << 1
                                        << "no client has the key or fingerprint 'ffffffff'";
        QTest::newRow("short prefix") << QStringList({"remove-client", "ab"}) << 1
                                      << "give the access key or at least 4 characters of the fingerprint";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString before = settingsText();
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, exitCode);
        // Only the start is compared, which leaves room for further lines after the message.
        QVERIFY2(run.err.startsWith("vela-accounts: " + message + "\n"), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        // A refused command must leave the settings text exactly as it was.
        QCOMPARE(settingsText(), before);
    }

    // Requested help goes to standard output with code 0, while the failures rows require that
    // stream to be empty.
    void help()
    {
        const Run run = runTool({"help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("Usage: vela-accounts COMMAND [ARGUMENT]\n"));
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output must be included after
// it.
VELA_TEST_MAIN(TestVelaAccounts)
#include "tst_velaaccounts.moc"
