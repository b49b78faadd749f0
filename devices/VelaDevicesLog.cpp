#include "VelaDevicesLog.h"

Q_LOGGING_CATEGORY(velaDevices, "vela.devices")
Q_LOGGING_CATEGORY(velaDevicesPoll, "vela.devices.poll", QtInfoMsg)
