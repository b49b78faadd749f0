/*
 * Computes the geometry of the knife calibration and turns the measured points into a knife
 * offset; it sends no commands itself. One square, placed by the constructor, underlies the cut
 * outline, the search lines and the evaluation. The points must reach evaluate in the order of
 * searchLines, two per line, because it assigns them to sides by index alone.
 */
#include "OrlaKnifeCalibration.h"

#include "OrlaMarkGeometry.h"

const QPoint OrlaKnifeCalibration::cutShift(680, -320);

OrlaKnifeCalibration::OrlaKnifeCalibration(int noseWidth, int noseHeight)
    : m_square(2540 - int(noseWidth * OrlaMarkGeometry::stepsPerPixel),
               1524 - int(noseHeight * OrlaMarkGeometry::stepsPerPixel), side, side)
{
}

// With a nose of size 0 its top-left is (2540, 1524), and that of the cut square (3220, 1204).
QRect OrlaKnifeCalibration::searchSquare() const
{
    return m_square;
}

QRect OrlaKnifeCalibration::cutSquare() const
{
    return m_square.translated(cutShift);
}

QList<QPoint> OrlaKnifeCalibration::cutOutline() const
{
    // The square with an outward notch at its top-left corner, which shows the cut's direction.
    static const QPoint outline[] = {{side, 0},    {side, side}, {0, side}, {0, 70},
                                     {-300, -160}, {-160, -300}, {70, 0},   {side, 0}};
    QList<QPoint> points;
    for (const QPoint& point : outline)
        points << cutSquare().topLeft() + point;
    return points;
}

QList<QLine> OrlaKnifeCalibration::searchLines() const
{
    // Lines start near the centre and run 254 steps either side of it, so they cross the sides
    // well clear of the notch, which takes up only the first 70 steps from the corner.
    const int cx = m_square.left() + side / 2 - 1;
    const int cy = m_square.top() + side / 2 - 1;
    QList<QLine> lines;
    for (int dx : {-searchReach, searchReach}) {
        for (int y : {cy - searchSpread, cy + searchSpread})
            lines << QLine(cx, y, cx + dx, y);
    }
    for (int dy : {-searchReach, searchReach}) {
        for (int x : {cx - searchSpread, cx + searchSpread})
            lines << QLine(x, cy, x, cy + dy);
    }
    return lines;
}

OrlaKnifeCalibration::Result OrlaKnifeCalibration::evaluate(const QList<QPoint>& found, int oldX, int oldY) const
{
    long sumX = 0;
    long sumY = 0;
    for (int i = 0; i < found.size() && i < 16; ++i) {
        const QPoint& p = found.at(i);
        if (i < 4)
            sumX += p.x() - m_square.left();
        else if (i < 8)
            sumX += p.x() - m_square.right();
        else if (i < 12)
            sumY += p.y() - m_square.top();
        else
            sumY += p.y() - m_square.bottom();
    }
    // Eight points bear on each axis, so the divisor needs all 16 present. Averaging opposite
    // sides cancels an evenly larger or smaller square. For example, sumX 40 gives dx 5 and knifeX
    // -675; with oldX -680, offsetX is -5.
    const int dx = int(OrlaMarkGeometry::roundHalfUp(sumX / 8.0));
    const int dy = int(OrlaMarkGeometry::roundHalfUp(sumY / 8.0));
    return Result{dx - cutShift.x(), dy - cutShift.y(), oldX - dx + cutShift.x(), oldY - dy + cutShift.y()};
}
