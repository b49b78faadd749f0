#pragma once

#include <QPointF>
#include <QVector>

// Angles in degrees, y pointing down as on the canvas.
namespace CutpathGeometry {

constexpr double pi = 3.14159265354;

// Direction from p1 to p2 in [0, 360); 0 for equal points.
double directionAngle(const QPointF& p1, const QPointF& p2);
// The smaller angle between two directions, in [0, 180].
double angleDifference(double a, double b);
// 0: same direction, 1: b lies clockwise (increasing angle) of a, 2: counter-clockwise,
// 3: opposite.
int turnDirection(double a, double b);
QPointF pointAtAngle(const QPointF& centre, double angle, double radius);
// The angles from a to b in the turning direction, step degrees apart, ending exactly at b.
QVector<double> angleSteps(double a, double b, double step);
// Rounds halves upward; clamps to the range of int.
int roundHalfUp(double value);

} // namespace CutpathGeometry
