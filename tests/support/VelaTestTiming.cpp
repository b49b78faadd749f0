/*
 * Sets the scale to 0.1 only when the variable is absent; even an empty value counts as set.
 */
#include "VelaTestTiming.h"

#include <QByteArray>

void setVelaTestTimeScale()
{
    if (!qEnvironmentVariableIsSet("VELA_TIME_SCALE"))
        qputenv("VELA_TIME_SCALE", QByteArrayLiteral("0.1"));
}
