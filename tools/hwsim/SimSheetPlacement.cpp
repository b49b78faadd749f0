/*
 * Converts between canvas pixels and knife steps by scaling, rotating about the canvas origin and
 * adding that origin. The home position takes no part in the conversion; it is kept only so that
 * the shift can be reported. The constructor sets home equal to the origin, so both factories
 * overwrite it afterwards.
 */
#include "SimSheetPlacement.h"

#include <QRandomGenerator>

#include <cmath>

namespace {
constexpr double degreesToRadians = 3.14159265358979323846 / 180.0;
}

SimSheetPlacement::SimSheetPlacement(const QPointF& origin, double angleDegrees, double stepsPerPixel)
    : m_origin(origin)
    , m_home(origin)
    , m_angle(angleDegrees)
    , m_scale(stepsPerPixel)
{
}

SimSheetPlacement SimSheetPlacement::shifted(const QPointF& home, const QPointF& shiftMillimetres, double angleDegrees,
                                             double stepsPerPixel)
{
    // Millimetres become pixels, then steps: at 2 steps per pixel, 1 mm is about 11.81 pixels or
    // 23.62 steps.
    SimSheetPlacement placement(home + shiftMillimetres * pixelsPerMillimetre * stepsPerPixel, angleDegrees,
                                stepsPerPixel);
    placement.m_home = home;
    return placement;
}

SimSheetPlacement SimSheetPlacement::random(QRandomGenerator& random, const QPointF& home, double jitterSteps,
                                            double maxAngleDegrees, double stepsPerPixel)
{
    // Maps a value from [0, 1) to [-limit, limit).
    const auto between = [&](double limit) { return (random.generateDouble() * 2 - 1) * limit; };
    // Separate statements fix the order of the draws, x, y, then angle; as arguments of one call
    // their order would be unspecified and a seed might not repeat a placement.
    const double shiftX = between(jitterSteps);
    const double shiftY = between(jitterSteps);
    SimSheetPlacement placement(home + QPointF(shiftX, shiftY), between(maxAngleDegrees), stepsPerPixel);
    placement.m_home = home;
    return placement;
}

QPointF SimSheetPlacement::shiftMillimetres() const
{
    return (m_origin - m_home) / m_scale / pixelsPerMillimetre;
}

QPointF SimSheetPlacement::toSteps(const QPointF& canvas) const
{
    const double c = std::cos(m_angle * degreesToRadians);
    const double s = std::sin(m_angle * degreesToRadians);
    const double x = canvas.x() * m_scale;
    const double y = canvas.y() * m_scale;
    // At 90 degrees and scale 2, canvas (10, 0) lands at origin + (0, 20).
    return m_origin + QPointF(x * c - y * s, x * s + y * c);
}

QPointF SimSheetPlacement::toCanvas(const QPointF& steps) const
{
    const double c = std::cos(m_angle * degreesToRadians);
    const double s = std::sin(m_angle * degreesToRadians);
    const QPointF d = steps - m_origin;
    // The transposed rotation undoes toSteps, and the division then undoes the scale, which must
    // not be 0: (0, 20) from the origin gives (10, 0) again.
    return QPointF(d.x() * c + d.y() * s, -d.x() * s + d.y() * c) / m_scale;
}
