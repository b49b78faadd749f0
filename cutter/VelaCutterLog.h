#pragma once

#include <QLoggingCategory>

// The cutter drivers log under "vela.cutter"; QT_LOGGING_RULES="vela.cutter.debug=false" silences
// their debug lines. Their polling while they wait for the printer, and each knife move of a cut,
// log under "vela.cutter.poll",
// whose debug lines are off unless QT_LOGGING_RULES="vela.cutter.poll.debug=true".
Q_DECLARE_LOGGING_CATEGORY(velaCutter)
Q_DECLARE_LOGGING_CATEGORY(velaCutterPoll)
