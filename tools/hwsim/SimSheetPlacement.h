#pragma once

#include <QPointF>

class QRandomGenerator;

// Where a sheet lies in the Vela cutter's own coordinates: the canvas origin in knife steps and a
// small rotation about it. Canvas points are print pixels of the sheet as the cutter sees it after
// turning it (the marks' corner top left).
class SimSheetPlacement
{
public:
    static constexpr double pixelsPerMillimetre = 300 / 25.4;

    SimSheetPlacement() = default;
    // A sheet at its home position: no shift.
    SimSheetPlacement(const QPointF& origin, double angleDegrees, double stepsPerPixel);

    // A sheet shifted from home by shiftMillimetres.
    static SimSheetPlacement shifted(const QPointF& home, const QPointF& shiftMillimetres, double angleDegrees,
                                     double stepsPerPixel);
    // A new placement for the next sheet: shifted from home by up to jitterSteps on each axis,
    // turned by up to maxAngle either way.
    static SimSheetPlacement random(QRandomGenerator& random, const QPointF& home, double jitterSteps,
                                    double maxAngleDegrees, double stepsPerPixel);

    QPointF toSteps(const QPointF& canvas) const;
    QPointF toCanvas(const QPointF& steps) const;

    QPointF origin() const { return m_origin; }
    double angleDegrees() const { return m_angle; }
    double stepsPerPixel() const { return m_scale; }
    QPointF shiftMillimetres() const;

private:
    QPointF m_origin;
    QPointF m_home;
    double m_angle = 0;
    double m_scale = 1;
};
