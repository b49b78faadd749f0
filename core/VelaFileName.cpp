#include "VelaFileName.h"

bool VelaFileName::isPlain(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name.count(QLatin1Char('.')) != name.size();
}
