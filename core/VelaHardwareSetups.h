#pragma once

#include <QString>

// The hardware setups the service knows by name, with what each presets: the USB ids of its
// printer and cutter and the nose of its stickers. A setup of one's own presets nothing.
class VelaHardwareSetups
{
public:
    struct Preset
    {
        const char* name;
        const char* cutterUSBDevice;
        const char* printerUSBDevice;
        int noseWidth;
        int noseStrength;
        int noseMiddle;
    };

    // The preset of that setup; null for a setup of one's own.
    static const Preset* find(const QString& name);
};
