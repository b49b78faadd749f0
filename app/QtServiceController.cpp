/*
 * Runs an operator's orders against a service that lives in another process. Installing writes a
 * unit file and has systemd reload it; starting goes through systemctl, or launches a detached
 * copy of this executable where systemd is not in use. Pause, resume, commands and queries each
 * open a fresh connection to the control socket, check its owner, send one line and wait for the
 * answer. Stopping prefers a signal to the process behind that socket and falls back to systemctl.
 * Operations return a bool and mostly leave the reason in m_error; stop() also sets errno.
 */
#include "QtServiceController.h"

#include "QtServiceBase.h"
#include "QtServicePeerCredentials.h"
#include "QtServiceUnit.h"
#include "VelaServiceLog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <systemd/sd-daemon.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 5000;
// A request is acknowledged once the service has handled it; its start may keep it busy a while.
constexpr int acknowledgeTimeoutMs = 30000;
// -terminate reports whether the service ended: it takes its queue and device threads down first,
// which a loaded machine may take seconds for.
constexpr int stopTimeoutMs = 30000;
// systemctl start and stop wait for the unit's job to finish, so this limit has to span a whole
// start or shutdown of the service.
constexpr int systemctlTimeoutMs = 120000;

// Result of a user lookup. Test found before uid: the default uid of 0 is also root's.
struct Account
{
    bool found = false;
    uint uid = 0;
    QString home;
};

// Looks a local user up by name. A name that does not fit the pattern, such as one with a space or
// a slash, counts as not found without asking the system; this matters because an accepted name is
// later written into the unit's User= line.
Account lookUpAccount(const QString& name)
{
    Account account;
    static const QRegularExpression userName("^[A-Za-z0-9._][A-Za-z0-9._-]*\\$?$");
    if (!userName.match(name).hasMatch())
        return account;
    struct passwd entry = {};
    struct passwd* result = nullptr;
    // The strings in entry point into this buffer, so they are copied into QStrings before it goes
    // out of scope.
    QByteArray buffer(16384, '\0');
    if (::getpwnam_r(name.toLocal8Bit().constData(), &entry, buffer.data(), size_t(buffer.size()), &result) == 0
        && result) {
        account.found = true;
        account.uid = result->pw_uid;
        account.home = QString::fromLocal8Bit(result->pw_dir);
    }
    return account;
}

// Name for an error message; a uid without an account entry is shown as its number.
QString userName(uint uid)
{
    struct passwd entry = {};
    struct passwd* result = nullptr;
    QByteArray buffer(16384, '\0');
    if (::getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &result) == 0 && result)
        return QString::fromLocal8Bit(result->pw_name);
    return QString::number(uid);
}

// Waits for the process to end: through a pidfd, or where the kernel has none, until the
// process closes the control connection.
bool terminateAndWait(qint64 pid, QLocalSocket& connection)
{
    // Opened before the signal is sent: the descriptor stays tied to this very process, even if it
    // ends at once and its pid is given out again.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (::kill(pid_t(pid), SIGTERM) != 0) {
        // close() may overwrite errno, and the caller reads the reason for the failed kill() from
        // it.
        const int error = errno;
        if (pidfd >= 0)
            ::close(pidfd);
        errno = error;
        return false;
    }
    bool ended = false;
    if (pidfd >= 0) {
        struct pollfd exited = {pidfd, POLLIN, 0};
        // A pidfd becomes readable when its process ends, so a result of 1 means ended and 0 means
        // the time ran out.
        ended = ::poll(&exited, 1, stopTimeoutMs) == 1;
        ::close(pidfd);
    } else {
        ended = connection.waitForDisconnected(stopTimeoutMs);
    }
    if (!ended)
        errno = ETIMEDOUT;
    return ended;
}

// Sends one request line and reads the answer until complete says it is whole or the
// acknowledgement time runs out.
template <typename Complete>
QByteArray exchange(QLocalSocket& socket, const QByteArray& line, Complete complete)
{
    socket.write(line);
    socket.flush();
    // One deadline covers the whole answer. Each wait gets only what is left of it, so a service
    // that sends piece by piece cannot stretch the total.
    const QDeadlineTimer deadline(acknowledgeTimeoutMs);
    QByteArray reply;
    while (!complete(reply)) {
        // Data already buffered is taken without waiting. A timeout or a closed connection ends
        // the loop, and the caller gets whatever arrived, possibly nothing, so it must check the
        // reply itself.
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    return reply;
}

} // namespace

QtServiceController::QtServiceController(const QString& name)
    : m_serviceName(name)
{
}

QString QtServiceController::serviceName() const
{
    return m_serviceName;
}

QString QtServiceController::errorString() const
{
    return m_error;
}

// Const because checks such as connectToService() are const too and still record their reason in
// the mutable m_error.
void QtServiceController::setError(const QString& text) const
{
    m_error = text;
}

// Resolves the kernel's link to the running program, so the result depends on neither the working
// directory nor PATH. The unit's ExecStart= and the detached start both use it.
QString QtServiceController::executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString QtServiceController::unitBaseName() const
{
    // Each run of other characters becomes one hyphen, and hyphens at the ends go: "My_App 2!"
    // turns into "my-app-2-" and then "my-app-2". A name with no ASCII letter or digit would leave
    // nothing, hence the fallback.
    QString name = m_serviceName.toLower();
    name.replace(QRegularExpression("[^a-z0-9]+"), "-");
    name.remove(QRegularExpression("^-+|-+$"));
    return name.isEmpty() ? QStringLiteral("service") : name;
}

QString QtServiceController::unitName() const
{
    return unitBaseName() + ".service";
}

// The override directory wins, then root's system directory, then the user's own configuration
// directory. install(), uninstall() and isInstalled() all rely on this one path.
QString QtServiceController::unitFilePath() const
{
    QString directory = qEnvironmentVariable("VELA_SYSTEMD_UNIT_DIR");
    if (directory.isEmpty() && isSystemScope())
        directory = QStringLiteral("/etc/systemd/system");
    if (directory.isEmpty()) {
        QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (configHome.isEmpty())
            configHome = QDir::homePath() + "/.config";
        directory = configHome + "/systemd/user";
    }
    return directory + "/" + unitName();
}

// The unit a Debian package brings; it belongs to the package, not to -install.
QString QtServiceController::packagedUnitPath() const
{
    // Packaged units count only for root and only without the override directory; otherwise a unit
    // on the host would make an empty test directory look installed.
    if (!isSystemScope() || !qEnvironmentVariableIsEmpty("VELA_SYSTEMD_UNIT_DIR"))
        return QString();
    for (const char* directory : {"/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
        const QString path = QString::fromLatin1(directory) + unitName();
        if (QFileInfo::exists(path))
            return path;
    }
    return QString();
}

QString QtServiceController::controlDirectory() const
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return (runtime.isEmpty() ? QStringLiteral("/run") : runtime) + "/" + unitBaseName();
}

QString QtServiceController::controlSocketPath() const
{
    return controlDirectory() + "/control";
}

// The effective user decides: root works on system units, anyone else on units of their own user
// manager.
bool QtServiceController::isSystemScope() const
{
    return ::geteuid() == 0;
}

bool QtServiceController::usesSystemd() const
{
    // sd_booted() returns 0 when systemd is not the init system and a negative value on error;
    // both count as running without it.
    return qEnvironmentVariableIsEmpty("VELA_SYSTEMD_UNIT_DIR") && sd_booted() > 0;
}

bool QtServiceController::isInstalled() const
{
    return QFileInfo::exists(unitFilePath()) || !packagedUnitPath().isEmpty();
}

bool QtServiceController::isRunning() const
{
    // The lock also reveals an instance started outside systemd. Only when it is not held is
    // systemd asked, which costs a child process.
    if (lockIsHeld())
        return true;
    return usesSystemd() && isInstalled() && systemctl({"is-active", "--quiet", unitName()});
}

bool QtServiceController::install(const QString& account, const QString& password)
{
    if (!password.isEmpty())
        qCDebug(velaService, "QtServiceController::install() systemd takes no password; the one given is not used");
    // A Windows-style ".\name" or "DOMAIN\name" names the local user "name".
    QString user = account.mid(account.lastIndexOf('\\') + 1);
    // An empty user leaves User= out of the unit, so a system unit then runs as root.
    if (user == "LocalSystem")
        user.clear();
    return writeUnit(user);
}

// Writes the unit and makes systemd aware of it. The checks on the account and the unit text come
// first, so a refused install leaves an existing unit untouched.
bool QtServiceController::writeUnit(const QString& user)
{
    const QtServiceBase* service = QtServiceBase::instance();
    const QString description =
        service && !service->serviceDescription().isEmpty() ? service->serviceDescription() : m_serviceName;
    QtServiceUnit unit(isSystemScope() ? QtServiceUnit::System : QtServiceUnit::User, unitBaseName(), description,
                       executablePath());
    if (!user.isEmpty()) {
        const Account account = lookUpAccount(user);
        if (!account.found) {
            setError(QString("There is no user '%1'").arg(user));
            return false;
        }
        if (!isSystemScope() && account.uid != ::geteuid()) {
            setError(QString("A user unit runs as its own user, not as '%1': install as root for that").arg(user));
            return false;
        }
        if (isSystemScope())
            unit.setAccount(user, account.home);
    }
    const bool automatic = service && service->startupType() == QtServiceBase::AutoStartup;
    unit.setStartsAutomatically(automatic);
    const QByteArray text = unit.text();
    // text() returns a null array when the executable's path is not absolute or holds control
    // characters.
    if (text.isNull()) {
        setError(QString("A unit cannot start '%1'").arg(executablePath()));
        return false;
    }

    const QString path = unitFilePath();
    QDir().mkpath(QFileInfo(path).path());
    // QSaveFile writes to a temporary file and renames it on commit(), so a failed write never
    // leaves half a unit at the path.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        setError(QString("Could not write '%1': %2").arg(path, file.errorString()));
        return false;
    }
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The unit file is in place by now, which is what counts as installed, so trouble with systemd
    // from here on is logged and does not fail the install.
    if (usesSystemd() && !systemctl({"daemon-reload"}))
        qCWarning(velaService, "QtServiceController::install() systemd did not reload its units");
    if (usesSystemd() && automatic && !systemctl({"enable", unitName()}))
        qCWarning(velaService, "QtServiceController::install() systemd did not enable %s", qUtf8Printable(unitName()));
    return true;
}

bool QtServiceController::uninstall()
{
    const QString path = unitFilePath();
    if (!QFileInfo::exists(path)) {
        setError(
            packagedUnitPath().isEmpty()
                ? QString("There is no unit '%1'").arg(path)
                : QString("%1 belongs to the installed package: remove the package instead").arg(packagedUnitPath()));
        return false;
    }
    // Only systemd runs an instance of the unit; one started otherwise (-exec, or in the
    // background where systemd does not run) is no instance of it and goes on.
    if (usesSystemd()) {
        // Done while the unit file still exists. The results are not checked, so removal goes on
        // even if systemd refuses either step.
        systemctl({"stop", unitName()});
        systemctl({"disable", unitName()});
    }
    if (!QFile::remove(path)) {
        setError(QString("Could not remove '%1'").arg(path));
        return false;
    }
    // Makes systemd drop its loaded copy of the unit that was just deleted.
    if (usesSystemd())
        systemctl({"daemon-reload"});
    return true;
}

// Under systemd the arguments are not passed on, as the unit's ExecStart= fixes the command line.
// Without it, success means that the process was launched, not that the service has finished
// starting.
bool QtServiceController::start(const QStringList& arguments)
{
    if (usesSystemd()) {
        if (!isInstalled()) {
            setError(QString("The service %1 is not installed").arg(m_serviceName));
            return false;
        }
        if (!systemctl({"start", unitName()})) {
            setError(QString("systemd did not start %1").arg(unitName()));
            return false;
        }
        return true;
    }
    // Without systemd the service becomes a background process of its own, in a session of its
    // own, that no terminal holds.
    QProcess process;
    process.setProgram(executablePath());
    process.setArguments(QStringList{"-exec"} + arguments);
    // A long-lived process would otherwise keep the caller's directory in use and stop its file
    // system from being unmounted.
    process.setWorkingDirectory(QDir::rootPath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        setError(QString("Could not start '%1': %2").arg(executablePath(), process.errorString()));
        return false;
    }
    return true;
}

// Ends the instance behind the control socket, however it was started. On failure errno tells the
// cases apart: ETIMEDOUT when it did not end in time, ECANCELED when systemctl failed, ESRCH when
// there was nothing this user could stop, with the text from connectToService().
bool QtServiceController::stop()
{
    QLocalSocket socket;
    if (connectToService(socket)) {
        if (terminateAndWait(QtServicePeerCredentials::of(socket).pid, socket))
            return true;
        const int error = errno;
        // The text spells out stopTimeoutMs, so the two have to change together. errno was saved
        // above because building strings may overwrite it.
        setError(error == ETIMEDOUT ? QString("The service %1 did not end within 30 seconds").arg(m_serviceName)
                                    : QString("The service %1 could not be signalled").arg(m_serviceName));
        errno = error;
        return false;
    }
    // Reached when the socket gave no usable connection, for example when root stops a system unit
    // that runs under another account.
    if (usesSystemd() && isInstalled()) {
        if (systemctl({"stop", unitName()}))
            return true;
        setError(QString("systemd did not stop %1").arg(unitName()));
        errno = ECANCELED;
        return false;
    }
    errno = ESRCH;
    return false;
}

bool QtServiceController::pause()
{
    return request("pause\n");
}

bool QtServiceController::resume()
{
    return request("resume\n");
}

bool QtServiceController::sendCommand(int code)
{
    // The range matches the handler's command events 1128 to 1255, which is 128 codes.
    if (code < 0 || code > 127) {
        setError(QString("The command code %1 is out of range: 0 to 127").arg(code));
        return false;
    }
    return request("command " + QByteArray::number(code) + "\n");
}

// Connected only to an instance of the same user: the socket's directory is private, and the
// kernel tells who listens. Another user's socket is not even tried, which the service would log.
// An instance holds a write lock on the lock file of the control directory as long as it runs;
// asking about the lock takes none, so that an instance starting just then is not disturbed.
bool QtServiceController::lockIsHeld() const
{
    const int fd =
        ::open(QFile::encodeName(controlDirectory() + "/lock").constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct flock probe = {};
    // Probing for a write lock reports a conflict with any lock another process holds. F_GETLK
    // sets l_type to F_UNLCK when nothing stands in the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool QtServiceController::connectToService(QLocalSocket& socket) const
{
    const QString path = controlSocketPath();
    const QString notRunning = QString("The service %1 is not running").arg(m_serviceName);
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // EACCES means that the directory on the way to the socket is closed to this user. Other
        // errors, such as a path that does not exist, are taken as no running service.
        setError(errno == EACCES ? QString("The control socket %1 belongs to another user: give the command as that "
                                           "user")
                                       .arg(path)
                                 : notRunning);
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        setError(QString("The service %1 runs as user %2: give the command as that user")
                     .arg(m_serviceName, userName(status.st_uid)));
        return false;
    }
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        setError(notRunning);
        return false;
    }
    // stat() only told who owns the file at that moment; this asks about the process actually
    // listening on the connection. stop() later signals the pid from the same source.
    const QtServicePeerCredentials peer = QtServicePeerCredentials::of(socket);
    if (!peer.valid || peer.uid != ::geteuid()) {
        socket.abort();
        setError(QString("The control socket %1 is held by another user").arg(path));
        return false;
    }
    return true;
}

bool QtServiceController::request(const QByteArray& line)
{
    QLocalSocket socket;
    if (!connectToService(socket))
        return false;
    const QByteArray reply = exchange(socket, line, [](const QByteArray& read) { return read.contains('\n'); });
    // Only the exact line "ok" is success. An empty reply means that the time ran out or the
    // connection closed before anything came.
    if (reply == "ok\n")
        return true;
    const QString request = QString::fromUtf8(line.trimmed());
    setError(reply.isEmpty() ? QString("The service %1 did not answer '%2'").arg(m_serviceName, request)
                             : QString("The service %1 refused '%2'").arg(m_serviceName, request));
    return false;
}

// The answer's lines end with a line of its own: "ok", or "failed" with the reason above it.
bool QtServiceController::query(const QByteArray& line, QByteArray& answer)
{
    answer.clear();
    QLocalSocket socket;
    if (!connectToService(socket))
        return false;
    // The leading newline in the patterns makes the final word stand on a line of its own, so a
    // line ending in "book" does not end the answer. "refused" counts only as the entire reply.
    const auto ended = [](const QByteArray& reply) {
        return reply == "ok\n" || reply == "failed\n" || reply == "refused\n" || reply.endsWith("\nok\n")
            || reply.endsWith("\nfailed\n");
    };
    const QByteArray reply = exchange(socket, line, ended);
    const QString request = QString::fromUtf8(line.trimmed());
    if (!ended(reply)) {
        setError(QString("The service %1 did not answer '%2'").arg(m_serviceName, request));
        return false;
    }
    if (reply == "refused\n") {
        setError(QString("The service %1 refused '%2'").arg(m_serviceName, request));
        return false;
    }
    const bool carriedOut = reply.endsWith("ok\n");
    // Cuts off the closing line. For "a\nb\nok\n", 7 bytes, the search runs back from index 5 and
    // finds the newline at 3, so the first 4 bytes "a\nb\n" remain. A bare "ok\n" finds none,
    // giving -1 + 1 = 0 and an empty answer. After "failed" the reason is handed back in answer.
    answer = reply.left(reply.lastIndexOf('\n', reply.size() - 2) + 1);
    return carriedOut;
}

bool QtServiceController::systemctl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("systemctl"), (isSystemScope() ? QStringList() : QStringList{"--user"}) + arguments);
    // False both when systemctl could not be started and when it is still running after the time
    // limit; either is logged as "no answer".
    const bool finished = process.waitForFinished(systemctlTimeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qCDebug(velaService, "QtServiceController: systemctl %s failed: %s", qUtf8Printable(arguments.join(' ')),
            finished ? process.readAllStandardError().trimmed().constData() : "no answer");
    if (!finished)
        process.kill();
    return false;
}
