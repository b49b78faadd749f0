#include "CutterFactory.h"

#include "AbstractCutter.h"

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
    Q_UNUSED(usbId)
    return nullptr;
}
