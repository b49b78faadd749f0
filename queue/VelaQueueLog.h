#pragma once

#include <QLoggingCategory>

// The order queue logs under "vela.queue"; QT_LOGGING_RULES="vela.queue.debug=false" silences its debug lines.
Q_DECLARE_LOGGING_CATEGORY(velaQueue)
