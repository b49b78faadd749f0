/*
 * Starts the service program in a scratch home and controls it with further runs of the same
 * program, HTTP requests on the loopback address, SIGHUP and a notification socket. init prepares
 * the home, a free port and the settings; startService then waits until the log names that port,
 * so the steps after it meet an open listener. Effects are read back from exit codes, standard
 * error, the log and the HTTP answers. The rows of controlsAForegroundInstance share one instance,
 * which init ends when another function's turn comes and cleanupTestCase ends when none follows.
 */
#include "VelaServiceHome.h"
#include "VelaServiceProgram.h"
#include "VelaTestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTcpSocket>

#include <csignal>
#include <grp.h>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A closed port on the loopback address refuses the connection at once, so a false answer normally
// comes without waiting the ten seconds.
bool accepts(quint16 port)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    return client.waitForConnected(10000);
}

// The datagram socket systemd would name in NOTIFY_SOCKET, read by the test.
class NotifySocket
{
public:
    // Creates the socket as a file at path, which must not exist yet; isValid() tells whether that
    // worked.
    explicit NotifySocket(const QString& path)
        : m_path(path)
    {
        // As datagrams the notifications keep their boundaries. Without SOCK_NONBLOCK messages()
        // would hang once the queue is empty, and SOCK_CLOEXEC keeps the descriptor out of the
        // programs the test starts.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // sun_path has 108 bytes on Linux and qstrncpy always ends the copy with a null, so a path
        // can have up to 107 bytes.
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        // bind also fails on the -1 of a failed socket call, so this one check covers both steps.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(m_fd);
            // Makes isValid() false and keeps the destructor from closing the descriptor a second
            // time.
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Everything received so far, one message a line.
    QByteArrayList messages()
    {
        char buffer[1024];
        ssize_t length = 0;
        // Each recv takes one datagram, which may carry several lines: "READY=1\nSTATUS=Running"
        // adds two entries. When nothing is waiting recv returns -1 and the loop ends.
        while ((length = ::recv(m_fd, buffer, sizeof(buffer), 0)) > 0)
            m_received += QByteArray(buffer, int(length)).split('\n');
        return m_received;
    }

private:
    QString m_path;
    int m_fd = -1;
    // Kept between calls, so a test can poll messages() and still find a line that an earlier call
    // took from the socket.
    QByteArrayList m_received;
};

// One HTTP request to the service on the loopback address; the body of the answer, or a null
// array when none came.
QByteArray httpRequest(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body = {})
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(10000))
        return QByteArray();
    // Callers give the path below the API prefix: "/status" becomes /rova/2.3/api/status.
    QByteArray head = method + " /rova/2.3/api" + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nConnection: close\r\n";
    // A null body, the default, sends no content headers, as suits a GET.
    if (!body.isNull())
        head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    client.write(head + "\r\n" + body);
    QByteArray answer;
    // The request asks for Connection: close, so the end of the connection marks the end of the
    // answer and no length has to be parsed. Ten seconds without data end the loop too.
    while (client.state() == QAbstractSocket::ConnectedState && client.waitForReadyRead(10000))
        answer += client.readAll();
    // Bytes that arrived together with the close are still in the buffer after the loop.
    answer += client.readAll();
    const int end = answer.indexOf("\r\n\r\n");
    // In "HTTP/1.1 200 OK\r\n\r\n[]" the blank line is found at 15 and the body starts at 19. The
    // status code is dropped, so callers judge by the body alone.
    return end < 0 ? QByteArray() : answer.mid(end + 4);
}

// Reads a key of the outermost object. Anything but a JSON object, or an object without the key,
// gives an invalid QVariant, whose toInt() is 0; a polling check then simply tries again.
QVariant jsonValue(const QByteArray& body, const QString& key)
{
    return QJsonDocument::fromJson(body).object().toVariantMap().value(key);
}

} // namespace

// A running instance controlled from the command line through its control socket, as an operator
// does it: in the foreground, under systemd's notification socket, and by another user.
class TestServiceControl : public QObject
{
    Q_OBJECT

private:
    // Replaced by init, so an instance started in the old home has to be stopped before that.
    std::unique_ptr<VelaServiceHome> m_home;
    // The port in the settings init wrote; a test that changes the setting still reaches the
    // service here until it restarts.
    quint16 m_port = 0;
    // The instance that the rows of a table control one after the other, in the home of their
    // test function.
    std::unique_ptr<VelaServiceProgram> m_shared;
    // The test function m_home was made for, by which init recognizes a further row of the same
    // table.
    QByteArray m_function;

    // Runs the program once more in the same home and waits for its end, which is how commands
    // such as -pause reach the instance started there.
    VelaServiceProgram::Result run(const QStringList& arguments)
    {
        VelaServiceProgram program(*m_home);
        return program.run(arguments);
    }

    void startService(VelaServiceProgram& service, const QStringList& arguments)
    {
        service.start(arguments);
        QVERIFY(service.waitForStarted());
        // A started process does not listen yet; this log line is the sign that it does. The log
        // belongs to the home, and m_port is the port written for it.
        QTRY_VERIFY_WITH_TIMEOUT(m_home->logText().contains(QString("Bound service to port %1\n").arg(m_port)), 30000);
    }

    // Ends the instance the way an operator would and asks for a normal exit with code 0, so a
    // crash while shutting down fails the test.
    void stopService(VelaServiceProgram& service)
    {
        QCOMPARE(run({"-terminate"}).exitCode, 0);
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
    }

    void endSharedInstance()
    {
        // An instance that has ended by itself is only dropped: -terminate would exit with 1 and
        // fail the check in stopService.
        if (m_shared && m_shared->state() == QProcess::Running)
            stopService(*m_shared);
        m_shared.reset();
    }

private slots:
    void init()
    {
        // A further row of the table with the shared instance keeps its home, port and process. Qt
        // Test calls init for every row, and rows of other tables get a fresh home each.
        if (m_shared && m_function == QTest::currentTestFunction())
            return;
        // Must come before m_home is replaced, because -terminate is run in the home of the
        // instance it stops.
        endSharedInstance();
        m_function = QTest::currentTestFunction();
        m_home = std::make_unique<VelaServiceHome>(::geteuid());
        m_port = VelaServiceHome::freePort();
        m_home->writeSettings(m_port);
    }

    void cleanupTestCase() { endSharedInstance(); }

    // Each request is answered once handled, so its effect is there when the command returns.
    // Each row: the command line, its exit code, what it prints on standard error, and whether
    // the listener is open afterwards; the instance runs on.
    void controlsAForegroundInstance_data()
    {
        // The rows build on each other: the second pause meets a listener that is already closed,
        // and the rows after resume expect it to be open again. A new row has to fit the state its
        // predecessor leaves.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("listening");
        const QString codeError = "vela-service: the command code must be a number from 0 to 127, not '%1'\n";
        QTest::newRow("pause") << QStringList{"-pause"} << 0 << ""
                               << "About to pause service" << false;
        QTest::newRow("pause twice") << QStringList{"-p"} << 0 << ""
                                     << "About to pause service" << false;
        QTest::newRow("resume") << QStringList{"-resume"} << 0 << ""
                                << "About to resume service" << true;
        QTest::newRow("command 5") << QStringList{"-command", "5"} << 0 << ""
                                   << "DEBUG: QtServiceControllerHandler: command 5\n"
                                   << true;
        // 127 is the last code that is passed on and logged; 128 in the next row ends with exit
        // code 2 and the message about the range.
        QTest::newRow("command 127") << QStringList{"-c", "127"} << 0 << ""
                                     << "DEBUG: QtServiceControllerHandler: command 127\n"
                                     << true;
        QTest::newRow("command 128") << QStringList{"-command", "128"} << 2 << codeError.arg(128) << "" << true;
        QTest::newRow("command without a code") << QStringList{"-c"} << 2 << "vela-service: option '-c' needs num\n"
                                                << "" << true;
        QTest::newRow("unknown option") << QStringList{"-x"} << 2 << "vela-service: unknown option '-x'\n"
                                        << "" << true;
        QTest::newRow("GNU-style exec") << QStringList{"--exec"} << 2 << "vela-service: unknown option '--exec'\n"
                                        << "" << true;
        QTest::newRow("program version") << QStringList{"--version"} << 0 << ""
                                         << "" << true;
        // A second instance would drive the same devices and queue.
        QTest::newRow("second instance") << QStringList{"-exec"} << 255 << ""
                                         << "Another instance of the service is running" << true;
    }

    void controlsAForegroundInstance()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QFETCH(QString, logged);
        QFETCH(bool, listening);
        // The first row starts the instance; the later ones find it running.
        if (!m_shared) {
            m_shared = std::make_unique<VelaServiceProgram>(*m_home);
            startService(*m_shared, {"-exec"});
        }
        const VelaServiceProgram::Result result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        // Only the beginning is compared, so the program may print more after the message.
        QVERIFY2(result.err.startsWith(err.toLocal8Bit()), result.err.constData());
        QVERIFY(m_home->logText().contains(logged));
        QCOMPARE(accepts(m_port), listening);
        // Asked after every row, because a command that ended the instance by mistake would show
        // here as "running: no".
        QCOMPARE(run({"-version"}).out,
                 "The service\n\tVela Service 1.02\n\t" + VelaServiceProgram::path().toLocal8Bit()
                     + "\n\ninstalled: no, running: yes\n\n");
        QCOMPARE(m_shared->state(), QProcess::Running);
    }

    void terminateEndsTheInstance()
    {
        VelaServiceProgram service(*m_home);
        startService(service, {"-exec"});
        stopService(service);
        QVERIFY(!m_home->logText().contains("could not be stopped"));
        QVERIFY(run({"-version"}).out.contains("running: no\n"));
        // With nothing left to stop, a second -terminate has to report that and exit with 1
        // instead of succeeding quietly.
        const VelaServiceProgram::Result again = run({"-terminate"});
        QCOMPARE(again.exitCode, 1);
        QVERIFY(again.err.endsWith("The service Vela Service is not running\n"));
    }

    // A unit removed from a scratch directory has no instance of its own: an instance started
    // with -exec is not the unit's and runs on.
    void uninstallLeavesOtherInstancesAlone()
    {
        VelaServiceProgram service(*m_home);
        startService(service, {"-exec"});
        // The instance is already running at this point, so that -uninstall would have something
        // to stop if it did not tell the two apart.
        QCOMPARE(run({"-install"}).exitCode, 0);
        QCOMPARE(run({"-uninstall"}).exitCode, 0);
        QVERIFY(accepts(m_port));
        QCOMPARE(service.state(), QProcess::Running);
        stopService(service);
    }

    // An edit of the settings file takes effect at SIGHUP; a setting that needs a restart is listed
    // as waiting for one, and the service runs on.
    void reloadRereadsTheSettingsFile()
    {
        VelaServiceProgram service(*m_home);
        startService(service, {"-exec"});
        // Both values are read before the edit, so the changes seen later are known to come from
        // the reload.
        QCOMPARE(jsonValue(httpRequest(m_port, "GET", "/status?elements=restartPending"), "restartPending"),
                 QVariant(QVariantList()));
        QCOMPARE(jsonValue(httpRequest(m_port, "GET", "/config"), "orderRetainHours").toInt(), 168);
        {
            // The braces matter: the QSettings destructor writes the file, so the edit is on disk
            // before the signal is sent.
            QSettings file(m_home->path() + "/.config/Korven.ST/VelaService.ini", QSettings::IniFormat);
            file.setValue("orderRetainHours", 12);
            // Not a number. The reload must carry on with the other settings, report 16 for this
            // one and name it in the log.
            file.setValue("stickerCutIncrease", "wide");
            file.setValue("serverPort", VelaServiceHome::freePort());
        }
        ::kill(pid_t(service.processId()), SIGHUP);
        // kill returns before the service has handled the signal, so the test polls until the new
        // value shows.
        QTRY_COMPARE_WITH_TIMEOUT(jsonValue(httpRequest(m_port, "GET", "/config"), "orderRetainHours").toInt(), 12,
                                  30000);
        const QByteArray config = httpRequest(m_port, "GET", "/config");
        QCOMPARE(jsonValue(config, "stickerCutIncrease").toInt(), 16);
        // The new port is only waiting, which is why this request still goes to m_port.
        QTRY_COMPARE_WITH_TIMEOUT(
            jsonValue(httpRequest(m_port, "GET", "/status?elements=restartPending"), "restartPending"),
            QVariant(QVariantList{"serverPort"}), 10000);
        const QString log = m_home->logText();
        QVERIFY(log.contains("About to reload the settings"));
        QVERIFY(log.contains("Settings waiting for a restart: serverPort"));
        QVERIFY(log.contains("stickerCutIncrease"));
        QCOMPARE(service.state(), QProcess::Running);
        stopService(service);
    }

    // The page's restart button: a port set through the API is the one listened on afterwards.
    // In the foreground the frame starts the program again in its process; under systemd the
    // service ends with the status its unit restarts it for.
    void restartAppliesWaitingSettings_data()
    {
        QTest::addColumn<bool>("underSystemd");
        QTest::newRow("foreground") << false;
        QTest::newRow("under systemd") << true;
    }

    void restartAppliesWaitingSettings()
    {
        QFETCH(bool, underSystemd);
        // The socket is created for both rows, but only the systemd row tells the service about
        // it.
        NotifySocket notifications(m_home->path() + "/notify");
        VelaServiceProgram service(*m_home);
        if (underSystemd) {
            QProcessEnvironment environment = m_home->environment();
            environment.insert("NOTIFY_SOCKET", notifications.path());
            service.setProcessEnvironment(environment);
        }
        startService(service, underSystemd ? QStringList() : QStringList{"-exec"});
        const quint16 newPort = VelaServiceHome::freePort();
        const QByteArray changed =
            httpRequest(m_port, "POST", "/config", "{\"serverPort\": " + QByteArray::number(newPort) + "}");
        QVERIFY2(changed.isEmpty(), changed.constData());
        // An empty body is also what httpRequest gives when no answer came; the port being listed
        // here shows that the change did arrive.
        QTRY_COMPARE_WITH_TIMEOUT(
            jsonValue(httpRequest(m_port, "GET", "/status?elements=restartPending"), "restartPending"),
            QVariant(QVariantList{"serverPort"}), 10000);
        QVERIFY(httpRequest(m_port, "POST", "/status", "{\"cmd\": \"restartService\"}").isEmpty());
        // No systemd is there to start the program again, so this row ends with the exit status
        // and the STOPPING=1 message.
        if (underSystemd) {
            QVERIFY(service.waitForFinished(30000));
            QCOMPARE(service.exitCode(), 75);
            QVERIFY(notifications.messages().contains("STOPPING=1"));
            return;
        }
        // The line has to name the new port, so the one from the first start does not count.
        QTRY_VERIFY_WITH_TIMEOUT(m_home->logText().contains(QString("Bound service to port %1\n").arg(newPort)), 30000);
        QVERIFY(m_home->logText().contains("About to restart service"));
        // The restart happens inside the same process, so QProcess must not have seen an end.
        QCOMPARE(service.state(), QProcess::Running);
        QCOMPARE(jsonValue(httpRequest(newPort, "GET", "/status?elements=restartPending"), "restartPending"),
                 QVariant(QVariantList()));
        stopService(service);
    }

    void notifiesSystemd()
    {
        NotifySocket notifications(m_home->path() + "/notify");
        QVERIFY(notifications.isValid());
        QProcessEnvironment environment = m_home->environment();
        environment.insert("NOTIFY_SOCKET", notifications.path());
        VelaServiceProgram service(*m_home);
        service.setProcessEnvironment(environment);
        startService(service, {});
        // READY=1 is the message by which a service tells systemd that its start is complete. It
        // may arrive after the log line startService waits for, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(notifications.messages().contains("READY=1"), 30000);

        QCOMPARE(run({"-pause"}).exitCode, 0);
        QTRY_VERIFY(notifications.messages().contains("STATUS=Paused"));

        // Shares the home and the notification socket with the first instance, and has to be
        // turned away with exit code 252.
        VelaServiceProgram second(*m_home);
        second.setProcessEnvironment(environment);
        const VelaServiceProgram::Result refused = second.run({});
        QCOMPARE(refused.exitCode, 252);
        QVERIFY(refused.err.startsWith("The service Vela Service could not start\n"));

        // A STOPPING=1 from the refused second start would make systemd think the running service
        // is ending. The check must stand before stopService, after which the first instance sends
        // that message itself.
        QVERIFY(!notifications.messages().contains("STOPPING=1"));
        stopService(service);
        QTRY_VERIFY(notifications.messages().contains("STOPPING=1"));
    }

    // The socket's directory is private, and a controller leaves another user's socket alone.
    // Where an administrator opens it to everyone, the service still turns away another user's
    // request.
    void anotherUsersRequestIsRefused()
    {
        if (!VelaServiceHome::runsAsRoot())
            QSKIP("Acting as a second user needs root");
        VelaServiceProgram service(*m_home);
        startService(service, {"-exec"});

        VelaServiceHome otherHome(VelaServiceHome::otherUser);
        QProcessEnvironment environment = otherHome.environment();
        // The other user keeps a home of its own but is pointed at the first user's runtime
        // directory, so its controller finds the socket of the running service.
        environment.insert("XDG_RUNTIME_DIR", m_home->runtimeDirectory());
        VelaServiceProgram other(otherHome);
        other.setProcessEnvironment(environment);
        const VelaServiceProgram::Result refused = other.run({"-pause"});
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(refused.err,
                 "The control socket " + QFile::encodeName(m_home->runtimeDirectory())
                     + "/vela-service/control belongs to another user: give the command as that user\n");
        QVERIFY(accepts(m_port));
        // The refused command must not leave a settings directory behind in the other user's home.
        QVERIFY(!QFileInfo::exists(otherHome.path() + "/.config"));

        const QString socket = m_home->runtimeDirectory() + "/vela-service/control";
        // Opens each directory on the way and the socket itself, so that file permissions no
        // longer stop the other user and the service has to refuse by itself. The value is
        // hexadecimal because QFileDevice keeps one hex digit each for owner, user, group and
        // others.
        for (const QString& path : {m_home->path(), m_home->runtimeDirectory(), QFileInfo(socket).path(), socket})
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions(0x7777)));
        QCOMPARE(requestAsOtherUser(socket, "pause\n"), QByteArray("refused\n"));
        QVERIFY(m_home->logText().contains(QString("WARNING: QtServiceControlServer: Refused a request from user %1\n")
                                               .arg(VelaServiceHome::otherUser)));
        QVERIFY(accepts(m_port));
        QVERIFY(!m_home->logText().contains("About to pause service"));

        stopService(service);
    }

private:
    // Sends one request line from a child that has become the other user, and returns the answer.
    static QByteArray requestAsOtherUser(const QString& socketPath, const QByteArray& line)
    {
        // A process that has given up root cannot take it back, so a child does it and sends the
        // service's answer back through this pipe.
        int answer[2];
        if (::pipe(answer) != 0)
            return "no pipe";
        // Filled in before the fork, which leaves the child with little more than system calls. It
        // leaves through _exit, so the exit handlers and buffers copied from the test process are
        // not run or flushed twice.
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof(address.sun_path));
        const pid_t child = ::fork();
        if (child == 0) {
            char reply[64] = {};
            const uid_t uid = VelaServiceHome::otherUser;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Without a limit a service that never answers would block the child, and with it the
            // parent waiting at the pipe.
            struct timeval timeout = {30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            // The order is fixed: groups first, then the group id, then the user id, because after
            // setuid the process may no longer change its groups.
            if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0
                && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                // The service answers a stranger as it accepts, without reading, and may have
                // closed before the line is out; its answer is still there to read.
                [[maybe_unused]] const ssize_t sent = ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
                const ssize_t length = ::read(fd, reply, sizeof(reply) - 1);
                if (length > 0 && ::write(answer[1], reply, size_t(length)) != length)
                    ::_exit(2);
            }
            ::_exit(0);
        }
        ::close(answer[1]);
        QByteArray reply;
        char buffer[64];
        ssize_t length = 0;
        // Reads until end of file, which comes only when every write end is closed: the parent has
        // just closed its own, and the child's goes when it exits.
        while ((length = ::read(answer[0], buffer, sizeof(buffer))) > 0)
            reply.append(buffer, int(length));
        ::close(answer[0]);
        ::waitpid(child, nullptr, 0);
        // Empty when the child could not change its user, connect or read, which the caller's
        // comparison with "refused\n" reports as a failure.
        return reply;
    }
};

VELA_TEST_MAIN(TestServiceControl)
#include "tst_servicecontrol.moc"
