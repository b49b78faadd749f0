#include "QtServiceUnit.h"

#include "QtServiceBase.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// A value in which systemd expands specifiers: "%" must be doubled.
QByteArray specifierSafe(QString text)
{
    text.replace('%', "%%");
    text.replace(QRegularExpression("[\\r\\n\\t]+"), " ");
    return text.toUtf8();
}

// The executable as the first word of ExecStart=, or empty when no unit can name it.
QByteArray commandWord(const QString& executable)
{
    if (!QDir::isAbsolutePath(executable) || executable.contains(QRegularExpression("[\\x00-\\x1f\\x7f]")))
        return QByteArray();
    QString word = executable;
    word.replace('\\', "\\\\").replace('"', "\\\"").replace('%', "%%").replace('$', "$$");
    if (word.contains(' '))
        word = '"' + word + '"';
    return word.toUtf8();
}

} // namespace

QtServiceUnit::QtServiceUnit(Scope scope, const QString& name, const QString& description, const QString& executable)
    : m_scope(scope)
    , m_name(name)
    , m_description(description)
    , m_executable(executable)
{
}

void QtServiceUnit::setAccount(const QString& user, const QString& home)
{
    m_user = user;
    m_home = home;
}

void QtServiceUnit::setStartsAutomatically(bool automatic)
{
    m_automatic = automatic;
}

QByteArray QtServiceUnit::text() const
{
    if (commandWord(m_executable).isEmpty())
        return QByteArray();
    QByteArray text = "[Unit]\n"
                      "Description="
        + specifierSafe(m_description)
        + "\n"
          "Documentation=man:"
        + specifierSafe(m_name) + "(1) man:" + specifierSafe(m_name) + ".ini(5)\n";
    if (m_scope == System)
        text += "After=network.target\n";
    text += "\n" + serviceSection();
    if (m_automatic)
        text +=
            QByteArray("\n[Install]\nWantedBy=") + (m_scope == System ? "multi-user.target" : "default.target") + "\n";
    return text;
}

QByteArray QtServiceUnit::serviceSection() const
{
    QByteArray section = "[Service]\n"
                         "Type=notify\n"
                         "ExecStart="
        + commandWord(m_executable)
        + "\n"
          // SIGHUP makes the service read its settings file again.
          "ExecReload=/bin/kill -HUP $MAINPID\n";
    if (m_scope == System && !m_user.isEmpty()) {
        // The printers and cutters are opened through device nodes of group lp (see the udev rule).
        section += "User=" + m_user.toUtf8()
            + "\n"
              "SupplementaryGroups=lp\n";
    }
    // The service asks for a restart by ending with this status (the page's restart button).
    const QByteArray restartStatus = QByteArray::number(QtServiceBase::RestartExitCode);
    section += "Restart=on-failure\n"
               "RestartSec=5s\n"
               "SuccessExitStatus="
        + restartStatus
        + "\n"
          "RestartForceExitStatus="
        + restartStatus
        + "\n"
          // Orders hold customers' photos: nothing the service writes is for other users.
          "UMask=0077\n"
          "NoNewPrivileges=yes\n";
    if (m_scope == System)
        section += fileSystemHardening() + hardening();
    return section;
}

// The data directories are settings that may name other places: with a state directory they
// live in it, and a drop-in's ReadWritePaths= opens further ones. An account whose home is
// elsewhere keeps the file system writable outside /usr, /boot and /etc.
QByteArray QtServiceUnit::fileSystemHardening() const
{
    const QString state = stateDirectory();
    if (state.isEmpty())
        return "ProtectSystem=full\n"
               "PrivateTmp=yes\n";
    // The account's home, which holds settings and data, is a state directory: systemd keeps it
    // owned by the account, and the users' homes can be hidden.
    return "ProtectSystem=strict\n"
           "StateDirectory="
        + state.toUtf8()
        + "\n"
          "StateDirectoryMode=0750\n"
          "ProtectHome=yes\n"
          "PrivateTmp=yes\n";
}

// Sandboxing that needs the system manager. The service needs no privilege, the USB printer-class
// nodes (character major "usb") as its only devices, local and Internet sockets, and the system
// calls of an ordinary service.
QByteArray QtServiceUnit::hardening() const
{
    return "CapabilityBoundingSet=\n"
           "PrivateMounts=yes\n"
           "DevicePolicy=closed\n"
           "DeviceAllow=char-usb rw\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "ProcSubset=pid\n"
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "RemoveIPC=yes\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallErrorNumber=EPERM\n"
           // onlyLocal is the default; a drop-in with IPAddressAllow=any opens the port to the
           // network (see vela-service.ini(5)).
           "IPAddressDeny=any\n"
           "IPAddressAllow=localhost\n"
           // The control socket's private directory; the frame looks for it there when
           // XDG_RUNTIME_DIR is not set, as in a system service.
           "RuntimeDirectory="
        + m_name.toUtf8()
        + "\n"
          "RuntimeDirectoryMode=0700\n";
}

// The account's home as a directory name below /var/lib, or empty when it lives elsewhere.
QString QtServiceUnit::stateDirectory() const
{
    static const QRegularExpression stateHome("^/var/lib/([A-Za-z0-9][A-Za-z0-9._-]*)/?$");
    const QRegularExpressionMatch match = stateHome.match(m_home);
    return match.hasMatch() && !m_user.isEmpty() ? match.captured(1) : QString();
}
