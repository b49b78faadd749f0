#include "VelaService.h"
#include "VelaSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTime>

#include <cstdlib>

namespace {

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName("KORVEN");
    QCoreApplication::setOrganizationDomain(VELA_ORGANIZATION_DOMAIN);
    QCoreApplication::setApplicationName("VelaService");
    QCoreApplication::setApplicationVersion("1.02");
}

// The settings' default directories name XDG_DATA_HOME, and the service has no display.
void setPlatformDefaults()
{
    if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
        qputenv("XDG_DATA_HOME", QDir::homePath().toLocal8Bit() + "/.local/share");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    setApplicationIdentity();
    setPlatformDefaults();
    VelaSettings::instance();
    std::srand(uint(QTime::currentTime().msec()));
    int result = 0;
    {
        VelaService service(argc, argv);
        result = service.exec();
    }
    VelaSettings::instance()->sync();
    return result;
}
