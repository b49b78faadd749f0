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
