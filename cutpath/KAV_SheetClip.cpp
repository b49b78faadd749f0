/*
 * Cuts a painter path down to the part that lies in a rectangle. A walk over the elements hands
 * each line or curve, with the point where it starts, to a clipping step: lines are cut by
 * arithmetic, curves are kept whole, dropped or halved until the pieces are decided or tiny. Kept
 * pieces must arrive in drawing order, because each one either goes on from the end of the last or
 * opens a new subpath.
 */
#include "KAV_SheetClip.h"

#include <algorithm>
#include <cmath>

namespace {

// A piece of a curve this small where it crosses the sheet's edge is cut as a straight line.
constexpr double straightBelow = 0.5;
// Halving a piece more often than this cannot make it smaller than straightBelow on a sheet.
constexpr int maximumDepth = 64;

bool isFinite(const QPointF& point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

QRectF controlBounds(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3)
{
    // A cubic curve stays within the hull of its four points, so this box encloses it; it is
    // cheap, but can be much larger than the curve.
    const double left = std::min({p0.x(), p1.x(), p2.x(), p3.x()});
    const double right = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
    const double top = std::min({p0.y(), p1.y(), p2.y(), p3.y()});
    const double bottom = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF curveBounds(const QPointF& p0, const QPointF& p1, const QPointF& p2, const QPointF& p3)
{
    QPainterPath curve(p0);
    curve.cubicTo(p1, p2, p3);
    return curve.boundingRect();
}

} // namespace

KAV_SheetClip::KAV_SheetClip(const QRectF& sheet)
    : m_sheet(sheet.normalized())
{
}

QPainterPath KAV_SheetClip::clipped(const QPainterPath& path)
{
    m_clipped = QPainterPath();
    m_joined = false;
    QPointF at;
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        const QPointF point(element.x, element.y);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            m_joined = false;
            break;
        case QPainterPath::LineToElement:
            clipLine(at, point);
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < count) {
                const QPointF end = path.elementAt(i + 2);
                clipCubic({at, point, path.elementAt(i + 1), end}, 0);
                at = end;
                // A curve fills three elements: first control point, second control point, end.
                // The loop's own step adds the third, and continue keeps at on the curve's end
                // instead of its first control point.
                i += 2;
                continue;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
        at = point;
    }
    return m_clipped;
}

void KAV_SheetClip::startAt(const QPointF& point)
{
    // After a move m_joined is false, so a new subpath opens even at the same point. The caller
    // must then append its piece and set m_end.
    if (!m_joined || m_end != point)
        m_clipped.moveTo(point);
    m_joined = true;
}

// Liang and Barsky: the part of the line inside the sheet, as the range of its parameter.
void KAV_SheetClip::clipLine(const QPointF& from, const QPointF& to)
{
    if (!isFinite(from) || !isFinite(to))
        return;
    const QPointF delta = to - from;
    double enter = 0;
    double leave = 1;
    // Edges in the order left, right, top, bottom. On a sheet from 0 to 100, a line from (-50, 10)
    // to (150, 10) enters at the left at -50 / -200 = 0.25 and leaves at the right at 150 / 200 =
    // 0.75, which keeps (0, 10) to (100, 10).
    const double p[4] = {-delta.x(), delta.x(), -delta.y(), delta.y()};
    const double q[4] = {from.x() - m_sheet.left(), m_sheet.right() - from.x(), from.y() - m_sheet.top(),
                         m_sheet.bottom() - from.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
    }
    if (enter > leave)
        return;
    // The ends inside stay exactly as drawn, so that the next piece joins them.
    const QPointF start = enter > 0 ? from + delta * enter : from;
    const QPointF end = leave < 1 ? from + delta * leave : to;
    startAt(start);
    m_clipped.lineTo(end);
    m_end = end;
}

void KAV_SheetClip::clipCubic(const Cubic& c, int depth)
{
    if (!isFinite(c.p0) || !isFinite(c.p1) || !isFinite(c.p2) || !isFinite(c.p3))
        return;
    const QRectF control = controlBounds(c.p0, c.p1, c.p2, c.p3);
    if (misses(control))
        return;
    if (!holds(control)) {
        const QRectF curve = curveBounds(c.p0, c.p1, c.p2, c.p3);
        if (misses(curve))
            return;
        if (!holds(curve)) {
            if (depth >= maximumDepth || std::max(control.width(), control.height()) < straightBelow) {
                clipLine(c.p0, c.p3);
                return;
            }
            // de Casteljau at one half; both halves share the middle point exactly.
            const QPointF a = (c.p0 + c.p1) / 2;
            const QPointF b = (c.p1 + c.p2) / 2;
            const QPointF d = (c.p2 + c.p3) / 2;
            const QPointF ab = (a + b) / 2;
            const QPointF bd = (b + d) / 2;
            const QPointF middle = (ab + bd) / 2;
            // The first half goes first, so that m_end is the middle point when the second half
            // starts and both stay in one subpath.
            clipCubic({c.p0, a, ab, middle}, depth + 1);
            clipCubic({middle, bd, d, c.p3}, depth + 1);
            return;
        }
    }
    startAt(c.p0);
    m_clipped.cubicTo(c.p1, c.p2, c.p3);
    m_end = c.p3;
}

bool KAV_SheetClip::holds(const QRectF& bounds) const
{
    return bounds.left() >= m_sheet.left() && bounds.right() <= m_sheet.right() && bounds.top() >= m_sheet.top()
        && bounds.bottom() <= m_sheet.bottom();
}

// A box that just touches the edge does not miss, while for holds the edge counts as inside. When
// both are false, clipCubic has to look closer.
bool KAV_SheetClip::misses(const QRectF& bounds) const
{
    return bounds.right() < m_sheet.left() || bounds.left() > m_sheet.right() || bounds.bottom() < m_sheet.top()
        || bounds.top() > m_sheet.bottom();
}
