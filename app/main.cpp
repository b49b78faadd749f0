#include "VelaIdentity.h"
#include "VelaPlatformDefaults.h"
#include "VelaService.h"
#include "VelaSettings.h"

#include <QTime>

#include <cstdlib>

int main(int argc, char** argv)
{
    VelaIdentity::apply();
    setVelaPlatformDefaults();
    closeVelaFilesToOthers();
    std::srand(uint(QTime::currentTime().msec()));
    int result = 0;
    {
        VelaService service(argc, argv);
        // Only a process that runs the service has settings: a control action leaves the caller's
        // home as it is.
        if (service.runsServiceHere())
            VelaSettings::instance();
        result = service.exec();
    }
    if (VelaSettings::exists())
        VelaSettings::instance()->sync();
    return result;
}
