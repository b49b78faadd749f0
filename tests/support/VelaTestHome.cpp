/*
 * Creates the directories and then points the environment at them, so the object must be
 * constructed before code that reads these variables. The first instance is the one velaTestHome()
 * reports.
 */
#include "VelaTestHome.h"

#include <QDir>

namespace {
VelaTestHome* processHome = nullptr;
}

VelaTestHome::VelaTestHome()
    : m_dir(QDir::tempPath() + "/vela-test-XXXXXX")
{
    QDir root(m_dir.path());
    root.mkpath("config");
    root.mkpath("data");
    root.mkpath("runtime");
    // The XDG specification requires a runtime directory that only its owner can access.
    QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", m_dir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit());
    if (!processHome)
        processHome = this;
}

QString VelaTestHome::path() const
{
    return m_dir.path();
}

QString VelaTestHome::configHome() const
{
    return m_dir.path() + "/config";
}

QString VelaTestHome::dataHome() const
{
    return m_dir.path() + "/data";
}

QString VelaTestHome::runtimeDir() const
{
    return m_dir.path() + "/runtime";
}

QString velaTestHome()
{
    // The string is null until a VelaTestHome has been constructed.
    return processHome ? processHome->path() : QString();
}
