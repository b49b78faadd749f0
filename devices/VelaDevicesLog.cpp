#include "VelaDevicesLog.h"

// Vela Service printer and USB devices
Q_LOGGING_CATEGORY(velaDevices, "vela.devices")
// Vela Service printer status polling
Q_LOGGING_CATEGORY(velaDevicesPoll, "vela.devices.poll", QtInfoMsg)
