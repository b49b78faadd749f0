/*
 * Answers questions about a subpath by length along it: the point at a length, the direction at a
 * corner, the start or the end, and whether the path closes. The table from lengths() carries it
 * all: pointAtLength searches the table for a segment and interpolates inside it, and directions
 * are taken between two such points tangentLength apart. Const methods fill the caches on first
 * use; they stay valid because the path does not change after construction, but concurrent queries
 * on one item would need a lock outside.
 */
#include "PathItem.h"

#include "CutpathGeometry.h"

#include <QLineF>

#include <algorithm>

using namespace CutpathGeometry;

namespace {

constexpr double closedTolerance = 0.00001;
constexpr double tangentLength = 0.1;

QPainterPath cubicSegment(const QPainterPath& path, int element)
{
    QPainterPath segment(path.elementAt(element - 1));
    segment.cubicTo(path.elementAt(element), path.elementAt(element + 1), path.elementAt(element + 2));
    return segment;
}

} // namespace

PathItem::PathItem(const QPainterPath& path, const CutpathSettings& settings)
    : m_path(path)
    , m_settings(settings)
{
}

const QPainterPath& PathItem::path() const
{
    return m_path;
}

int PathItem::elementCount() const
{
    return m_path.elementCount();
}

QPainterPath::ElementType PathItem::elementType(int element) const
{
    return m_path.elementAt(element).type;
}

bool PathItem::startsCubic(int element) const
{
    // The bound is tested first, so a cubic cut short at the end of the path is not read past it.
    // The two data elements of a cubic give false.
    return element + 2 < elementCount() && elementType(element) == QPainterPath::CurveToElement;
}

// Summed segment by segment in path order, as QPainterPath::length() sums them.
const QVector<double>& PathItem::lengths() const
{
    // An empty table means not yet computed.
    if (!m_lengths.isEmpty() || elementCount() == 0)
        return m_lengths;
    const int count = elementCount();
    m_lengths.resize(count);
    double total = 0;
    m_lengths[0] = 0;
    for (int i = 1; i < count; ++i) {
        if (elementType(i) == QPainterPath::LineToElement) {
            total += QLineF(m_path.elementAt(i - 1), m_path.elementAt(i)).length();
        } else if (startsCubic(i)) {
            total += cubicSegment(m_path, i).length();
            // The first two of the cubic's entries are set here and the third after the skip. A
            // line of 10 followed by a cubic of 5 gives 0, 10, 15, 15, 15.
            m_lengths[i] = m_lengths[i + 1] = total;
            i += 2;
        }
        m_lengths[i] = total;
    }
    return m_lengths;
}

double PathItem::lengthAt(int element) const
{
    return lengths().value(element);
}

double PathItem::totalLength() const
{
    return elementCount() > 0 ? lengths().constLast() : 0;
}

QPointF PathItem::startPoint() const
{
    return elementCount() > 0 ? QPointF(m_path.elementAt(0)) : QPointF();
}

QPointF PathItem::endPoint() const
{
    return elementCount() > 0 ? QPointF(m_path.elementAt(elementCount() - 1)) : QPointF();
}

// QPainterPath::pointAtPercent(percentAtLength(length)) reduced to the one segment the length
// falls in, so that a query costs a search instead of a walk along the whole path.
QPointF PathItem::pointAtLength(double length) const
{
    if (elementCount() < 2 || length <= 0)
        return startPoint();
    if (length > totalLength())
        return endPoint();
    return pointInSegment(segmentAt(length), length);
}

int PathItem::segmentAt(double length) const
{
    const QVector<double>& cumulative = lengths();
    // Skipping entry 0 keeps the result at 1 or more, so segment - 1 exists. With the table 0, 10,
    // 15, 15, 15 a length of 12 finds element 2, and a length of exactly 10 still belongs to
    // element 1.
    const auto found = std::lower_bound(cumulative.constBegin() + 1, cumulative.constEnd(), length);
    int segment = std::min(int(found - cumulative.constBegin()), elementCount() - 1);
    while (segment > 1 && elementType(segment) == QPainterPath::CurveToDataElement)
        --segment;
    return segment;
}

QPointF PathItem::pointInSegment(int segment, double length) const
{
    const QPointF from = m_path.elementAt(segment - 1);
    const double before = lengths().at(segment - 1);
    if (startsCubic(segment)) {
        // The key is the length along the whole path. A given length resolves to the same segment
        // each time, so one table serves all the curves.
        const auto known = m_curvePoints.constFind(length);
        if (known != m_curvePoints.constEnd())
            return *known;
        const QPainterPath cubic = cubicSegment(m_path, segment);
        const QPointF point = cubic.pointAtPercent(cubic.percentAtLength(length - before));
        m_curvePoints.insert(length, point);
        return point;
    }
    const QPointF to = m_path.elementAt(segment);
    const double segmentLength = QLineF(from, to).length();
    // Guards the division below against a line of no length; the negated form catches NaN as well.
    if (!(segmentLength > 0))
        return from;
    return from + (to - from) * ((length - before) / segmentLength);
}

bool PathItem::isClosed() const
{
    // An empty path or a lone move counts as closed, since its start and end coincide.
    if (!m_closed)
        m_closed = QLineF(pointAtLength(0), endPoint()).length() < closedTolerance;
    return *m_closed;
}

bool PathItem::isOvercut() const
{
    const int count = elementCount();
    return count > 1 && isClosed() && elementType(1) == QPainterPath::CurveToElement
        && elementType(count - 1) == QPainterPath::CurveToDataElement;
}

double PathItem::lengthAtCorner(int element) const
{
    return lengthAt(startsCubic(element) ? element + 2 : element);
}

// Within tangentLength of the start the first point is clamped to the start, so the angle then
// spans a shorter piece.
double PathItem::incomingAngle(int element) const
{
    const double length = lengthAtCorner(element);
    return directionAngle(pointAtLength(length - tangentLength), pointAtLength(length));
}

double PathItem::outgoingAngle(int element) const
{
    const double length = lengthAtCorner(element);
    return directionAngle(pointAtLength(length), pointAtLength(length + tangentLength));
}

double PathItem::startDirection() const
{
    return directionAngle(pointAtLength(0), pointAtLength(tangentLength));
}

double PathItem::endAngle() const
{
    if (isOvercut()) {
        // An overcut path ends past its own start, so its final direction is read near the
        // beginning: with a knifeLen of 2, between lengths 6 and 6.1. On a path shorter than that,
        // both points clamp to the end.
        const double length = 3 * m_settings.knifeLen;
        return directionAngle(pointAtLength(length), pointAtLength(length + tangentLength));
    }
    return incomingAngle(elementCount() - 1);
}

bool PathItem::isCorner(int element) const
{
    const int last = elementCount() - 1;
    // The ends of the path are no corners, and neither is a cubic whose end point is the end of
    // the path.
    if (element <= 0 || element >= last || (startsCubic(element) && element + 2 == last))
        return false;
    // The small allowance lets an angle equal to the threshold count even when rounding leaves it
    // a hair below.
    return angleDifference(incomingAngle(element), outgoingAngle(element)) >= m_settings.edgeThreshold - 1e-7;
}
