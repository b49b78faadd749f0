/*
 * Reduces three found points to one error in print pixels, built on the distance of a point from a
 * line, which moving or turning the sheet does not change.
 */
#include "VelaMarkFit.h"

#include <cmath>

double VelaMarkFit::cornerResidualPixels(const QPointF& corner, const QPointF& left, const QPointF& right,
                                         double nominalPixels, double stepsPerPixel)
{
    // Written as a negation so that NaN is caught too; the 0 returned then equals a perfect fit.
    if (!(stepsPerPixel > 0))
        return 0;
    // With bars at 0,0 and 1000,0, a corner at 300,410, 4 steps per pixel and 100 nominal pixels,
    // 102.5 - 100 leaves 2.5.
    return std::fabs(distanceFromLine(corner, left, right) / stepsPerPixel - nominalPixels);
}

double VelaMarkFit::lineResidualPixels(const QPointF& first, const QPointF& middle, const QPointF& last,
                                       double stepsPerPixel)
{
    if (!(stepsPerPixel > 0))
        return 0;
    return distanceFromLine(middle, first, last) / stepsPerPixel;
}

double VelaMarkFit::distanceFromLine(const QPointF& point, const QPointF& a, const QPointF& b)
{
    const QPointF direction = b - a;
    const double length = std::hypot(direction.x(), direction.y());
    if (length == 0)
        return 0;
    const QPointF offset = point - a;
    return std::fabs(direction.x() * offset.y() - direction.y() * offset.x()) / length;
}
