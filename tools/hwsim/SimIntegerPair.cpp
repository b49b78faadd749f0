/*
 * Splits the text at its commas; both outputs are written even on failure, with 0 for a missing or
 * unreadable part.
 */
#include "SimIntegerPair.h"

#include <QStringList>

bool parseIntegerPair(const QString& text, int& first, int& second)
{
    const QStringList parts = text.split(QLatin1Char(','));
    bool firstOk = false;
    bool secondOk = false;
    first = parts.value(0).toInt(&firstOk);
    second = parts.value(1).toInt(&secondOk);
    return parts.size() == 2 && firstOk && secondOk;
}
