#pragma once

#include <QtGlobal>

#include <functional>

class AbstractCutter;

// Chooses the cutter driver by the cutter's USB id. Tests put a driver of their own in its place.
class CutterFactory
{
public:
    using Function = std::function<AbstractCutter*(quint32 usbId)>;

    // A new driver without parent: the Vela driver for the Vela unit, the Orla driver for any
    // other id.
    static AbstractCutter* create(quint32 usbId);
    // Takes the place of the choice by id for every later create; an empty function restores it.
    static void replace(const Function& factory);

private:
    static AbstractCutter* createDriver(quint32 usbId);
};
