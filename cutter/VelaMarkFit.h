#pragma once

#include <QPointF>

// How well the marks a cutter found fit the mark layout printed on the sheet, as the residual of
// the one measurement the sheet's position and angle do not explain. A sheet that is only moved
// and turned leaves no residual; a slipping feed, a worn knife or a dirty sensor does.
class VelaMarkFit
{
public:
    // Metres per pixel of the 300 dpi print canvas.
    static constexpr double metresPerPixel = 0.0254 / 300;

    // The Vela cutter unit: the corner mark and one point on each of the two top bars, in cutter
    // steps. Turned and moved, the corner lies nominalPixels from the line through the bars; the
    // residual is how far off it is, in pixels. stepsPerPixel across the line.
    static double cornerResidualPixels(const QPointF& corner, const QPointF& left, const QPointF& right,
                                       double nominalPixels, double stepsPerPixel);
    // The Orla plotter: three points found on the top bars, which lie on one line; the residual
    // is the middle one's distance from the line through the outer two, in pixels.
    static double lineResidualPixels(const QPointF& first, const QPointF& middle, const QPointF& last,
                                     double stepsPerPixel);

private:
    // The distance of point from the line through a and b; 0 when a and b coincide.
    static double distanceFromLine(const QPointF& point, const QPointF& a, const QPointF& b);
};
