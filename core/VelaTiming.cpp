/*
 * Scales a wait in milliseconds by a factor read from the environment at first use and kept until
 * the process ends.
 */
#include "VelaTiming.h"

#include <QString>

#include <cmath>

double VelaTiming::scale()
{
    static const double factor = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("VELA_TIME_SCALE").toDouble(&ok);
        return ok && value > 0 ? value : 1.0;
    }();
    return factor;
}

int VelaTiming::ms(int productMs)
{
    if (productMs <= 0)
        return productMs;
    // With a factor of 0.1, 4 ms rounds to 0 and is raised to 1.
    return qMax(1, int(std::lround(productMs * scale())));
}
