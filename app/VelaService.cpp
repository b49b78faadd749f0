#include "VelaService.h"

#include <QtDebug>

VelaService::VelaService(int argc, char** argv)
    : QtService<QGuiApplication>(argc, argv, "Vela Service")
{
    setDescription("Vela Stickercutter Service");
    setControlFlags(CanBeSuspended);
}

void VelaService::start()
{
    qDebug("VelaService::start()");
}

void VelaService::pause()
{
    logServiceMessage("About to pause service", Success);
}

void VelaService::resume()
{
    logServiceMessage("About to resume service", Success);
}
