#include "CutterFactory.h"

#include "AbstractCutter.h"
#include "OrlaCutter.h"
#include "VelaCutter.h"

namespace {
CutterFactory::Function& replacement()
{
    static CutterFactory::Function factory;
    return factory;
}
}

AbstractCutter* CutterFactory::create(quint32 usbId)
{
    if (replacement())
        return replacement()(usbId);
    return createDriver(usbId);
}

void CutterFactory::replace(const Function& factory)
{
    replacement() = factory;
}

AbstractCutter* CutterFactory::createDriver(quint32 usbId)
{
    // The Vela unit has its own driver; every other cutter, an unknown id included, is driven as
    // the Orla.
    if (usbId == 0xf1e75c04)
        return new VelaCutter(usbId);
    return new OrlaCutter(usbId);
}
