/*
 * Angle arithmetic for the knife path: directions between points, the way and size of a turn, and
 * the intermediate angles of a swing. The functions keep no state, and angleSteps() builds on the
 * turn functions.
 */
#include "CutpathGeometry.h"

#include <QVector2D>

#include <climits>
#include <cmath>

namespace CutpathGeometry {

namespace {

    constexpr double degreesPerRadian = 57.29577951399044;
    constexpr double angleEpsilon = 1e-11;

    double reduced(double angle)
    {
        while (angle > 360)
            angle -= 360;
        return angle;
    }

} // namespace

double directionAngle(const QPointF& p1, const QPointF& p2)
{
    // Equal points normalise to the null vector, for which atan2 gives 0.
    const QVector2D direction = QVector2D(p2 - p1).normalized();
    double angle = std::atan2(double(direction.y()), double(direction.x())) * degreesPerRadian;
    if (angle < 0)
        angle += 360;
    return angle;
}

double angleDifference(double a, double b)
{
    const double d = std::fabs(reduced(a) - reduced(b));
    return d > 180 ? 360 - d : d;
}

int turnDirection(double a, double b)
{
    a = reduced(a);
    b = reduced(b);
    const double d = angleDifference(a, b);
    if (d < angleEpsilon)
        return 0;
    if (std::fabs(d - 180) < angleEpsilon)
        return 3;
    // Adds the difference to a and looks whether that lands on b. From 350 to 10 the difference is
    // 20 and 370 wraps to 10: clockwise. From 10 to 350 it lands on 30: counter-clockwise.
    double clockwise = a + 360 + d;
    while (clockwise >= 360)
        clockwise -= 360;
    return std::fabs(clockwise - b) < angleEpsilon ? 1 : 2;
}

QPointF pointAtAngle(const QPointF& centre, double angle, double radius)
{
    const double radians = angle * pi / 180;
    return centre + radius * QPointF(std::cos(radians), std::sin(radians));
}

QVector<double> angleSteps(double a, double b, double step)
{
    if (a == b)
        return {b};
    QVector<double> steps{a};
    const int direction = turnDirection(a, b);
    // A half turn needs 180 / step steps; the bound only stops angles that are no numbers.
    const int maximumSteps = step > 0 ? int(std::fmin(std::ceil(360 / step), 1e6)) + 1 : 0;
    double angle = a;
    for (int i = 0; i < maximumSteps && !(std::fabs(angle - b) < angleEpsilon); ++i) {
        // An exact half turn (direction 3) takes the other branch and runs counter-clockwise.
        if (direction == 1) {
            angle += step;
            if (angle > 360)
                angle -= 360;
        } else {
            angle -= step;
            if (angle < 0)
                angle += 360;
        }
        // Snapping to b ends the loop exactly and can widen the last gap: 0 to 40 by 15 gives 0,
        // 15, 40.
        if (angleDifference(angle, b) <= step)
            angle = b;
        steps.append(angle);
    }
    return steps;
}

int roundHalfUp(double value)
{
    const double rounded = std::floor(value + 0.5);
    // The negated comparison also catches NaN, which becomes INT_MIN.
    if (!(rounded > double(INT_MIN)))
        return INT_MIN;
    if (!(rounded < double(INT_MAX)))
        return INT_MAX;
    return int(rounded);
}

} // namespace CutpathGeometry
