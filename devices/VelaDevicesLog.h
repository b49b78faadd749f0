#pragma once

#include <QLoggingCategory>

// The USB link and the printer log under "vela.devices"; QT_LOGGING_RULES="vela.devices.debug=false"
// silences their debug lines. The printer's once-a-second status exchanges log under
// "vela.devices.poll", whose debug lines are off unless QT_LOGGING_RULES="vela.devices.poll.debug=true".
Q_DECLARE_LOGGING_CATEGORY(velaDevices)
Q_DECLARE_LOGGING_CATEGORY(velaDevicesPoll)
