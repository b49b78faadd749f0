/*
 * Lays out a throwaway home in a temporary directory and describes it to the programs that run
 * there. The paths derive from that one directory, and environment() passes them on to a child
 * process. Whatever creates files has to be followed by handOver(), as the constructor and
 * writeSettings() do, or a child under another user could not use them.
 */
#include "VelaServiceHome.h"

#include "VelaLog.h"
#include "VelaTestLog.h"

#include <QDir>
#include <QDirIterator>
#include <QSettings>
#include <QTcpServer>

#include <unistd.h>

VelaServiceHome::VelaServiceHome(uint uid)
    : m_uid(uid)
{
    QDir(m_dir.path()).mkpath("runtime");
    QFile::setPermissions(runtimeDirectory(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    handOver();
}

uint VelaServiceHome::uid() const
{
    return m_uid;
}

QString VelaServiceHome::path() const
{
    return m_dir.path();
}

QString VelaServiceHome::dataDirectory() const
{
    return path() + "/.local/share/Korven.ST/VelaService";
}

QString VelaServiceHome::runtimeDirectory() const
{
    return path() + "/runtime";
}

QString VelaServiceHome::unitDirectory() const
{
    return path() + "/units";
}

QString VelaServiceHome::userUnitDirectory() const
{
    return path() + "/.config/systemd/user";
}

QString VelaServiceHome::logText() const
{
    return readVelaLogs(dataDirectory() + "/log");
}

void VelaServiceHome::writeSettings(quint16 port)
{
    {
        // The inner block ends the life of the QSettings object, which writes the file at the
        // latest then. Only after that does handOver() find it.
        QSettings settings(path() + "/.config/Korven.ST/VelaService.ini", QSettings::IniFormat);
        settings.setValue("serverPort", port);
        settings.setValue("onlyLocal", true);
        // The tests read the debug lines.
        settings.setValue("logLevel", debugLogLevel);
    }
    handOver();
}

void VelaServiceHome::handOver() const
{
    if (m_uid == ::geteuid())
        return;
    [[maybe_unused]] int result = ::chown(QFile::encodeName(path()).constData(), m_uid, m_uid);
    // The iterator lists what lies below the home, so the home itself is handed over separately.
    // lchown() changes a symbolic link itself, not its target.
    QDirIterator it(path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        result = ::lchown(QFile::encodeName(it.next()).constData(), m_uid, m_uid);
}

QProcessEnvironment VelaServiceHome::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", path());
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("XDG_DATA_HOME");
    environment.insert("XDG_RUNTIME_DIR", runtimeDirectory());
    environment.insert("VELA_DEVICE_ROOT", path() + "/no-devices");
    environment.insert("VELA_SYSTEMD_UNIT_DIR", unitDirectory());
    // No systemd manager of the person running the tests is ever asked.
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.remove("NOTIFY_SOCKET");
    return environment;
}

quint16 VelaServiceHome::freePort()
{
    // The system picks the port. It is released on return, so it is free but not reserved.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

bool VelaServiceHome::runsAsRoot()
{
    return ::geteuid() == 0;
}
