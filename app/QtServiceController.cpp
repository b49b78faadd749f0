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
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int connectTimeoutMs = 5000;
// A request is acknowledged once the service has handled it; its start may keep it busy a while.
constexpr int acknowledgeTimeoutMs = 30000;
constexpr int stopTimeoutMs = 2000;
constexpr int systemctlTimeoutMs = 120000;

struct Account
{
    bool found = false;
    uint uid = 0;
    QString home;
};

Account lookUpAccount(const QString& name)
{
    Account account;
    static const QRegularExpression userName("^[A-Za-z0-9._][A-Za-z0-9._-]*\\$?$");
    if (!userName.match(name).hasMatch())
        return account;
    struct passwd entry = {};
    struct passwd* result = nullptr;
    QByteArray buffer(16384, '\0');
    if (::getpwnam_r(name.toLocal8Bit().constData(), &entry, buffer.data(), size_t(buffer.size()), &result) == 0
        && result) {
        account.found = true;
        account.uid = result->pw_uid;
        account.home = QString::fromLocal8Bit(result->pw_dir);
    }
    return account;
}

// Waits for the process to end: through a pidfd, or where the kernel has none, until the
// process closes the control connection.
bool terminateAndWait(qint64 pid, QLocalSocket& connection)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (::kill(pid_t(pid), SIGTERM) != 0) {
        const int error = errno;
        if (pidfd >= 0)
            ::close(pidfd);
        errno = error;
        return false;
    }
    bool ended = false;
    if (pidfd >= 0) {
        struct pollfd exited = {pidfd, POLLIN, 0};
        ended = ::poll(&exited, 1, stopTimeoutMs) == 1;
        ::close(pidfd);
    } else {
        ended = connection.waitForDisconnected(stopTimeoutMs);
    }
    if (!ended)
        errno = ETIMEDOUT;
    return ended;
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

QString QtServiceController::executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString QtServiceController::unitBaseName() const
{
    QString name = m_serviceName.toLower();
    name.replace(QRegularExpression("[^a-z0-9]+"), "-");
    name.remove(QRegularExpression("^-+|-+$"));
    return name.isEmpty() ? QStringLiteral("service") : name;
}

QString QtServiceController::unitName() const
{
    return unitBaseName() + ".service";
}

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

bool QtServiceController::isSystemScope() const
{
    return ::geteuid() == 0;
}

bool QtServiceController::usesSystemd() const
{
    return qEnvironmentVariableIsEmpty("VELA_SYSTEMD_UNIT_DIR") && sd_booted() > 0;
}

bool QtServiceController::isInstalled() const
{
    return QFileInfo::exists(unitFilePath()) || !packagedUnitPath().isEmpty();
}

bool QtServiceController::isRunning() const
{
    QLocalSocket socket;
    if (connectToService(socket))
        return true;
    return usesSystemd() && isInstalled() && systemctl({"is-active", "--quiet", unitName()});
}

bool QtServiceController::install(const QString& account, const QString& password)
{
    if (!password.isEmpty())
        qCDebug(velaService, "QtServiceController::install() systemd takes no password; the one given is not used");
    // A Windows-style ".\name" or "DOMAIN\name" names the local user "name".
    QString user = account.mid(account.lastIndexOf('\\') + 1);
    if (user == "LocalSystem")
        user.clear();
    return writeUnit(user);
}

bool QtServiceController::writeUnit(const QString& user)
{
    const QtServiceBase* service = QtServiceBase::instance();
    const QString description = service && !service->serviceDescription().isEmpty() ? service->serviceDescription()
                                                                                     : m_serviceName;
    QtServiceUnit unit(isSystemScope() ? QtServiceUnit::System : QtServiceUnit::User, unitBaseName(), description,
        executablePath());
    if (!user.isEmpty()) {
        const Account account = lookUpAccount(user);
        if (!account.found) {
            qCWarning(velaService, "QtServiceController::install() No user '%s'", qUtf8Printable(user));
            return false;
        }
        if (!isSystemScope() && account.uid != ::geteuid()) {
            qCWarning(velaService, "QtServiceController::install() A user unit runs as its own user, not as '%s'; "
                                   "install as root for that",
                qUtf8Printable(user));
            return false;
        }
        if (isSystemScope())
            unit.setAccount(user, account.home);
    }
    const bool automatic = service && service->startupType() == QtServiceBase::AutoStartup;
    unit.setStartsAutomatically(automatic);
    const QByteArray text = unit.text();
    if (text.isNull()) {
        qCWarning(velaService, "QtServiceController::install() A unit cannot start '%s'", qUtf8Printable(executablePath()));
        return false;
    }

    const QString path = unitFilePath();
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(velaService, "QtServiceController::install() Could not write '%s': %s", qUtf8Printable(path),
            qUtf8Printable(file.errorString()));
        return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::ReadOther);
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
        if (!packagedUnitPath().isEmpty())
            qCWarning(velaService, "QtServiceController::uninstall() %s belongs to the installed package; remove "
                                   "the package instead",
                qUtf8Printable(packagedUnitPath()));
        return false;
    }
    if (usesSystemd()) {
        systemctl({"stop", unitName()});
        systemctl({"disable", unitName()});
    } else if (isRunning()) {
        stop();
    }
    if (!QFile::remove(path)) {
        qCWarning(velaService, "QtServiceController::uninstall() Could not remove '%s'", qUtf8Printable(path));
        return false;
    }
    if (usesSystemd())
        systemctl({"daemon-reload"});
    return true;
}

bool QtServiceController::start(const QStringList& arguments)
{
    if (usesSystemd())
        return isInstalled() && systemctl({"start", unitName()});
    // Without systemd the service becomes a background process of its own, in a session of its
    // own, that no terminal holds.
    QProcess process;
    process.setProgram(executablePath());
    process.setArguments(QStringList {"-exec"} + arguments);
    process.setWorkingDirectory(QDir::rootPath());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool QtServiceController::stop()
{
    QLocalSocket socket;
    if (connectToService(socket))
        return terminateAndWait(QtServicePeerCredentials::of(socket).pid, socket);
    if (usesSystemd() && isInstalled())
        return systemctl({"stop", unitName()});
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
    if (code < 0 || code > 127)
        return false;
    return request("command " + QByteArray::number(code) + "\n");
}

// Connected only to an instance of the same user: the socket's directory is private, and the
// kernel tells who listens. Another user's socket is not even tried, which the service would log.
bool QtServiceController::connectToService(QLocalSocket& socket) const
{
    const QString path = controlSocketPath();
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != ::geteuid())
        return false;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    const QtServicePeerCredentials peer = QtServicePeerCredentials::of(socket);
    if (!peer.valid || peer.uid != ::geteuid()) {
        socket.abort();
        return false;
    }
    return true;
}

bool QtServiceController::request(const QByteArray& line) const
{
    QLocalSocket socket;
    if (!connectToService(socket))
        return false;
    socket.write(line);
    socket.flush();
    const QDeadlineTimer deadline(acknowledgeTimeoutMs);
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        reply += socket.readAll();
    }
    if (reply != "ok\n") {
        qCWarning(velaService, "QtServiceController: the service did not carry out '%s'", line.trimmed().constData());
        return false;
    }
    return true;
}

bool QtServiceController::systemctl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("systemctl"), (isSystemScope() ? QStringList() : QStringList {"--user"}) + arguments);
    const bool finished = process.waitForFinished(systemctlTimeoutMs);
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    qCDebug(velaService, "QtServiceController: systemctl %s failed: %s", qUtf8Printable(arguments.join(' ')),
        finished ? process.readAllStandardError().trimmed().constData() : "no answer");
    if (!finished)
        process.kill();
    return false;
}
