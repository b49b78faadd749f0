#include "VelaPlatformDefaults.h"
#include "VelaService.h"
#include "VelaSettings.h"

#include <QCoreApplication>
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

} // namespace

int main(int argc, char** argv)
{
    setApplicationIdentity();
    setVelaPlatformDefaults();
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
