#include "VelaPlatformDefaults.h"

#include <QDir>

#include <sys/stat.h>

void setVelaPlatformDefaults()
{
    if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
        qputenv("XDG_DATA_HOME", QDir::homePath().toLocal8Bit() + "/.local/share");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Customers' photos, orders, the log and the credentials in the settings are nobody else's:
// whatever umask the process was started with, its files are at most 0640, its folders 0750.
void closeVelaFilesToOthers()
{
    const mode_t inherited = ::umask(0);
    ::umask(inherited | S_IWGRP | S_IRWXO);
}
