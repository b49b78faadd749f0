/*
 * Plans the sensor searches around a printed rectangle and works out from their results how far
 * the cutter's steps are off. search() gives a point and direction in print pixels, and
 * searchLine() turns them into a line in steps on the turned sheet. The constructor averages the
 * results into four corners and turns them back, so that the deviations, factor, resolution and
 * fix can be plain differences along x and y. The order of the results must match the order of the
 * plan, because the constructor finds them by index.
 */
#include "OrlaScaleCalibration.h"

#include "OrlaMarkGeometry.h"
#include "VelaCutterLog.h"

#include <QLineF>
#include <QTransform>

namespace {

constexpr double k = OrlaMarkGeometry::stepsPerPixel;
constexpr double stepsPerInch = 1016;

double roundHalfUp(double value)
{
    return OrlaMarkGeometry::roundHalfUp(value);
}

QPoint rounded(const QPointF& point)
{
    return QPoint(int(roundHalfUp(point.x())), int(roundHalfUp(point.y())));
}

double millimetres(double steps)
{
    // Rounds to whole steps first, then divides by 40 steps to the millimetre: 4798.9 steps become
    // 4799, or 119.975 mm.
    return roundHalfUp(steps) / 40;
}

} // namespace

QRect OrlaScaleCalibration::rectangle()
{
    return QRect(204, 64, 1417, 1063);
}

OrlaScaleCalibration::Search OrlaScaleCalibration::search(int number)
{
    const QRect r = rectangle();
    // The search points lie 24 pixels outside each corner, in line with one of its sides: at the
    // top left (180, 64) for the searches along y and (204, 40) for those along x.
    const QRect r2 = r.adjusted(-searchLength, -searchLength, searchLength, searchLength);
    const QPoint corners[4][2] = {
        {{r2.left(), r.top()}, {r.left(), r2.top()}},
        {{r2.right(), r.top()}, {r.right(), r2.top()}},
        {{r2.right(), r.bottom()}, {r.right(), r2.bottom()}},
        {{r2.left(), r.bottom()}, {r.left(), r2.bottom()}},
    };
    // Numbers 0 to 3 take the top left corner, along y there and back, then along x there and
    // back; 4 to 7 do the same at the top right. The constructor's indices count on this order.
    static const int directions[4] = {AlongY, AlongYBack, AlongX, AlongXBack};
    const int corner = (number / 4) % 4;
    const int within = number % 4;
    return Search{corners[corner][within / 2], directions[within]};
}

bool OrlaScaleCalibration::searchLine(int number, const QPoint& knife, double angleDegrees, QPoint& from, QPoint& to)
{
    const Search planned = search(number);
    return searchLine(planned.pixel, planned.direction, searchLength, knife, angleDegrees, from, to);
}

bool OrlaScaleCalibration::searchLine(const QPoint& pixel, int direction, int length, const QPoint& knife,
                                      double angleDegrees, QPoint& from, QPoint& to)
{
    // Point and length are rounded to whole steps before turning: pixel (180, 64) becomes (610,
    // 217) and 24 pixels become 81 steps, so a search along y runs from (610, 136) to (610, 298)
    // on an unturned sheet, before the knife offset.
    const QPointF p(roundHalfUp(pixel.x() * k), roundHalfUp(pixel.y() * k));
    const double l = roundHalfUp(length * k);
    QPointF start;
    QPointF end;
    switch (direction) {
    case AlongX:
        start = p - QPointF(l, 0);
        end = p + QPointF(l, 0);
        break;
    case AlongXBack:
        start = p + QPointF(l, 0);
        end = p - QPointF(l, 0);
        break;
    case AlongY:
        start = p - QPointF(0, l);
        end = p + QPointF(0, l);
        break;
    case AlongYBack:
        start = p + QPointF(0, l);
        end = p - QPointF(0, l);
        break;
    default:
        // from and to keep what the caller put in them.
        return false;
    }
    // The rectangle lies turned with the sheet; the knife offset is the cutter's own.
    const QTransform turn = QTransform().rotate(angleDegrees);
    from = knife + rounded(turn.map(start));
    to = knife + rounded(turn.map(end));
    return true;
}

OrlaScaleCalibration::OrlaScaleCalibration(const QList<QPoint>& points, double angleDegrees)
{
    const QTransform back = QTransform().rotate(-angleDegrees);
    for (int c = 0; c < 4; ++c) {
        // A result beyond the end of a short list reads as (0, 0) and enters the mean like a real
        // one, so the list needs all 32.
        const auto at = [&](int index) { return index < points.size() ? QPointF(points.at(index)) : QPointF(); };
        // Each corner has eight results, two for each of its four searches, and the odd index is
        // the second reading. 5 and 7 come from the x searches forwards and back, so a lag in the
        // direction of travel cancels out: 690 and 694 give 692. 1 and 3 do the same for y.
        const QPointF corner((at(8 * c + 5).x() + at(8 * c + 7).x()) / 2, (at(8 * c + 1).y() + at(8 * c + 3).y()) / 2);
        m_corners[c] = back.map(corner);
    }
}

OrlaScaleCalibration::OrlaScaleCalibration(const std::array<QPointF, 4>& corners)
    : m_corners(corners)
{
}

QPointF OrlaScaleCalibration::corner(int number) const
{
    // The mask wraps the number round, so 4 gives corner 0 again and the index stays within the
    // array.
    return m_corners[number & 3];
}

QSizeF OrlaScaleCalibration::expectedSize()
{
    return QSizeF(rectangle().width() * k, rectangle().height() * k);
}

double OrlaScaleCalibration::deviationTop() const
{
    // Positive when the rectangle measures too wide: corners 4847 steps apart against the expected
    // 4798.9 give about 48. The difference in x is enough because the corners already lie in the
    // sheet's axes.
    return (m_corners[1].x() - m_corners[0].x()) - expectedSize().width();
}

double OrlaScaleCalibration::deviationBottom() const
{
    return (m_corners[2].x() - m_corners[3].x()) - expectedSize().width();
}

double OrlaScaleCalibration::deviationLeft() const
{
    return (m_corners[3].y() - m_corners[0].y()) - expectedSize().height();
}

double OrlaScaleCalibration::deviationRight() const
{
    return (m_corners[2].y() - m_corners[1].y()) - expectedSize().height();
}

QSizeF OrlaScaleCalibration::measuredSize() const
{
    const auto& p = m_corners;
    return QSizeF((p[1].x() - p[0].x() + p[2].x() - p[3].x()) / 2, (p[3].y() - p[0].y() + p[2].y() - p[1].y()) / 2);
}

QSizeF OrlaScaleCalibration::factor() const
{
    const QSizeF expected = expectedSize();
    const double w = (deviationTop() + deviationBottom()) / 2;
    const double h = (deviationLeft() + deviationRight()) / 2;
    // This comes to measured over expected: 48 steps too wide gives 4846.9 / 4798.9, about 1.01.
    return QSizeF((w + expected.width()) / expected.width(), (h + expected.height()) / expected.height());
}

QSizeF OrlaScaleCalibration::resolution() const
{
    const QSizeF size = measuredSize();
    // 300 pixels make an inch, so a width of 4798.9 steps over 1417 pixels comes out as 1016 steps
    // per inch.
    return QSizeF(size.width() * 300 / rectangle().width(), size.height() * 300 / rectangle().height());
}

QPoint OrlaScaleCalibration::fix() const
{
    const QSizeF res = resolution();
    const auto scale = [](double measured) {
        // A true scale gives 1000. With 1026.16 steps per inch, 1 % too many, it is 0.01 * 40000 +
        // 1000 = 1400.
        return int(roundHalfUp((measured / stepsPerInch - 1) * 40 * 1000 + 1000));
    };
    return QPoint(scale(res.width()), scale(res.height()));
}

void OrlaScaleCalibration::log() const
{
    const auto& p = m_corners;
    const QSizeF expected = expectedSize();
    // Pixels to hundredths of a millimetre, rounded, then to millimetres: 1417 * 1016 / 120 is
    // 11997.3, shown as 119.97.
    const double expectedWidth = roundHalfUp(rectangle().width() * 1016.0 / 120) / 100;
    const double expectedHeight = roundHalfUp(rectangle().height() * 1016.0 / 120) / 100;
    qCDebug(velaCutter, "WIDTH TOP:    (%3.2f mm) %3.2f mm Deviation: %d", expectedWidth,
            millimetres(p[1].x() - p[0].x()), int(roundHalfUp(deviationTop())));
    qCDebug(velaCutter, "WIDTH BOTTOM: (%3.2f mm) %3.2f mm Deviation: %d", expectedWidth,
            millimetres(p[2].x() - p[3].x()), int(roundHalfUp(deviationBottom())));
    qCDebug(velaCutter, "HEIGHT LEFT:  (%3.2f mm) %3.2f mm Deviation: %d", expectedHeight,
            millimetres(p[3].y() - p[0].y()), int(roundHalfUp(deviationLeft())));
    qCDebug(velaCutter, "HEIGHT RIGHT: (%3.2f mm) %3.2f mm Deviation: %d", expectedHeight,
            millimetres(p[2].y() - p[1].y()), int(roundHalfUp(deviationRight())));
    // The diagonals are equal in a true rectangle; a difference shows skew, which equal widths and
    // heights can hide.
    qCDebug(velaCutter, "DIA TL-BR:     %3.2f mm", millimetres(QLineF(p[0], p[2]).length()));
    qCDebug(velaCutter, "DIA TR-BL:     %3.2f mm", millimetres(QLineF(p[1], p[3]).length()));
    const QSizeF f = factor();
    qCDebug(velaCutter, "Avg Deviation W: %d: %d Factor: %g", int(roundHalfUp(expected.width())),
            int(roundHalfUp((deviationTop() + deviationBottom()) / 2)), f.width());
    qCDebug(velaCutter, "Avg Deviation H: %d: %d Factor: %g", int(roundHalfUp(expected.height())),
            int(roundHalfUp((deviationLeft() + deviationRight()) / 2)), f.height());
    const QSizeF res = resolution();
    qCDebug(velaCutter, "RES:  %g,%g", res.width(), res.height());
}
