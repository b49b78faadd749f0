#include "QtServiceController.h"

#include <QCoreApplication>
#include <QFileInfo>

QtServiceController::QtServiceController(const QString& name)
    : m_serviceName(name)
{
}

bool QtServiceController::isInstalled() const
{
    return false;
}

bool QtServiceController::isRunning() const
{
    return false;
}

bool QtServiceController::install(const QString&, const QString&)
{
    return false;
}

bool QtServiceController::uninstall()
{
    return false;
}

bool QtServiceController::start(const QStringList&)
{
    return false;
}

bool QtServiceController::stop()
{
    return false;
}

bool QtServiceController::pause()
{
    return false;
}

bool QtServiceController::resume()
{
    return false;
}

bool QtServiceController::sendCommand(int code)
{
    return code >= 0 && code <= 127 && isRunning();
}

QString QtServiceController::serviceName() const
{
    return m_serviceName;
}

QString QtServiceController::executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}
