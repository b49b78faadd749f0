/*
 * Picks the cutter driver by USB id, unless a function set through replace() supplies the cutter.
 */
#include "CutterFactory.h"

#include "AbstractCutter.h"
#include "VelaCutter.h"

namespace {
CutterFactory::Function& replacement()
{
    // Built on first use, so replace() works even during static initialisation.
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
    // An empty function brings createDriver() back.
    replacement() = factory;
}

AbstractCutter* CutterFactory::createDriver(quint32 usbId)
{
    if (usbId == 0xf1e75c04)
        return new VelaCutter(usbId);
    return nullptr;
}
