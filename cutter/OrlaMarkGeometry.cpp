/*
 * Turns the nose's pixel sizes and the print width into search positions in steps, and the marks
 * found back into an angle, a pen offset and a fit residual. topSearchX also feeds the angle, the
 * marks text and the residual, so these rest on the same x positions as the searches. Of each top
 * mark only the y comes in from outside.
 */
#include "OrlaMarkGeometry.h"

#include "VelaMarkFit.h"

#include <QPointF>
#include <QTransform>
#include <QtMath>

#include <cmath>

namespace {
constexpr double k = OrlaMarkGeometry::stepsPerPixel;
// How far above the nose field the searches along the top begin, in steps.
constexpr int topMargin = 40;
}

double OrlaMarkGeometry::roundHalfUp(double value)
{
    // Takes -2.5 to -2, where std::round would give -3.
    return std::floor(value + 0.5);
}

OrlaMarkGeometry::OrlaMarkGeometry(const Nose& nose, int printWidth)
    : m_nose(nose)
    , m_printWidth(printWidth)
{
}

int OrlaMarkGeometry::originSearchEndX() const
{
    return int(m_nose.width * k);
}

int OrlaMarkGeometry::topSearchX(int mark) const
{
    // Reckoned in whole pixels, as the marks are printed, then turned into steps.
    const auto steps = [](int pixels) { return int(pixels * k); };
    switch (mark) {
    case 1:
        return steps(m_nose.strength + m_nose.topWidth / 2);
    case 2:
        return steps(m_printWidth / 2 - m_nose.width);
    default:
        return steps(m_printWidth - m_nose.topWidth / 2 - m_nose.width);
    }
}

int OrlaMarkGeometry::topSearchY() const
{
    return int(-m_nose.height * k - topMargin);
}

int OrlaMarkGeometry::thirdSearchY(int mark1, int mark2) const
{
    // The slope is carried on as if mark 3 lay twice as far from mark 1 as mark 2 does: with a
    // nose height of 60 and a rise of 10 this is 20 - 243.2, cut to -223.
    return int(2 * (mark2 - mark1) - (m_nose.height * k + topMargin));
}

double OrlaMarkGeometry::angle(int mark1, int mark3) const
{
    const double dy = mark3 - mark1;
    const double dx = topSearchX(3) - topSearchX(1);
    return qRadiansToDegrees(std::atan(dy / dx));
}

QPoint OrlaMarkGeometry::paperOffset(double angleDegrees, const QPoint& knife) const
{
    // Only the nose vector turns with the sheet, not the knife offset. At 0 degrees a 200 x 60
    // nose and knife (10, 5) give -(10 + 677) and -(5 + 203), so (-687, -208).
    const QPointF nose = QTransform().rotate(angleDegrees).map(QPointF(int(m_nose.width * k), int(m_nose.height * k)));
    return QPoint(-(knife.x() + int(roundHalfUp(nose.x()))), -(knife.y() + int(roundHalfUp(nose.y()))));
}

QString OrlaMarkGeometry::topMarksText(int mark1, int mark2, int mark3) const
{
    const QPointF first(topSearchX(1), mark1);
    const QPointF middle(topSearchX(2), mark2);
    const QPointF last(topSearchX(3), mark3);
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(first.x())
        .arg(first.y())
        .arg(middle.x())
        .arg(middle.y())
        .arg(last.x())
        .arg(last.y());
}

double OrlaMarkGeometry::topMarksResidualPixels(int mark1, int mark2, int mark3) const
{
    return VelaMarkFit::lineResidualPixels(QPointF(topSearchX(1), mark1), QPointF(topSearchX(2), mark2),
                                           QPointF(topSearchX(3), mark3), stepsPerPixel);
}

QLine OrlaMarkGeometry::driftSearch(const QPoint& paperOffset, bool alongY)
{
    const int x = -120 - paperOffset.x();
    const int y = -120 - paperOffset.y();
    return alongY ? QLine(x, y, x, 120 - paperOffset.y()) : QLine(x, y, 120 - paperOffset.x(), y);
}
