/*
 * Turns painter paths into knife positions and those into cutter command text. Paths are split
 * into subpaths, optionally straightened, and ordered by a greedy search. Each subpath then gets
 * an approach, its cut points and a lift. Cut points depend on one subpath alone and are worked
 * out in parallel, while approaches are made one after another, because they depend on the
 * previous end angle and use up shared spots in the margin strip. commandCount() repeats the
 * counting rules of the point-building methods without building points, so a change to one side
 * must be made on the other.
 */
#include "KAV_CutpathOptimizer.h"

#include "CutpathGeometry.h"
#include "KAV_SubpathIndex.h"
#include "VelaCutpathLog.h"

#include <QLineF>
#include <QMap>
#include <QTransform>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

using namespace CutpathGeometry;

namespace {

// A subpath longer than this cannot lie on a sheet; sampling it would never end.
constexpr double maximumItemLength = 1e6;
// Spots of the margin strip kept per row and column at most.
constexpr double maximumSpotsPerAxis = 1000;
// Degrees between the last end angle and the next start direction above which the blade is turned
// in the margin strip first.
constexpr double reorientThreshold = 30;
// Degrees between holder positions in a corner swing. cutPointCount() and appendCornerSwing() must
// use the same value for the count to be right.
constexpr double cornerStep = 15;
// Degrees by which a line may deviate from the first line of its run and still be merged into it.
constexpr double sameLineTolerance = 0.1;
// Fewer subpaths than this are not worth handing to other threads.
constexpr int sideBySideFrom = 16;
// The knife's approach to a subpath: a turn in the margin strip (eight points) or a plain start (two).
constexpr int largestApproach = 8;

// Subpaths depend on themselves alone, and sampling their curves is most of the work: many are
// worked on side by side, each by one thread.
void forEachSubpath(int count, const std::function<void(int)>& work)
{
    // The work receives an index and must write only to that slot of a container sized beforehand.
    // The order of the calls is not fixed, but every call has finished when this returns.
    QVector<int> indices(count);
    std::iota(indices.begin(), indices.end(), 0);
    if (count < sideBySideFrom)
        std::for_each(indices.cbegin(), indices.cend(), work);
    else
        QtConcurrent::blockingMap(indices, work);
}

// Steps from length towards end, one step length at a time, the last step ending at end.
bool nextSampleLength(double& length, double end, double step)
{
    if (!(end > length && std::fabs(length - end) >= 1e-11))
        return false;
    // From 0 to 20 with a step of 9 the lengths are 9, 18 and 20.
    const double next = std::min(length + step, end);
    // A step of zero or less, a NaN step, or one too small to change the sum makes no progress.
    // Stopping here keeps the callers' loops from running for ever.
    if (!(next > length))
        return false;
    length = next;
    return true;
}

} // namespace

KAV_CutpathOptimizer::KAV_CutpathOptimizer(const QList<QPainterPath>& paths, const CutpathSettings& settings)
    : m_paths(paths)
    , m_settings(settings)
{
}

// Once getPoints() has replaced a knife length of zero, this returns the replaced value.
const CutpathSettings& KAV_CutpathOptimizer::settings() const
{
    return m_settings;
}

// Orders the subpaths, has their cut points computed side by side, then joins approach and cut in
// cutting order. It is not const because it may replace the knife length and marks margin spots as
// used.
QList<CutPoint> KAV_CutpathOptimizer::getPoints()
{
    if (m_paths.isEmpty()) {
        qCWarning(velaCutpath, "KAV_CutpathOptimizer::getPoints() no paths given!");
        return {};
    }
    logSettings();
    if (m_settings.knifeLen == 0) {
        const QByteArray stars(80, '*');
        qCWarning(velaCutpath, "%s", stars.constData());
        qCWarning(velaCutpath,
                  "KAV_CutpathOptimizer::getPoints(): knifeLen is 0! This must be misconfiguration, "
                  "setting to 2.8 and going on. FIX THIS!");
        qCWarning(velaCutpath, "%s", stars.constData());
        // Must happen before the items are built, because each PathItem is constructed with these
        // settings, and the margin grid below is a multiple of the knife length.
        m_settings.knifeLen = 2.8;
    }

    const std::vector<PathItem> ordered = orderPaths(cuttableItems());
    const std::vector<QList<CutPoint>> cuts = cutPointsOfEach(ordered);
    QList<CutPoint> result;
    double previousEndAngle = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const PathItem& item = ordered[i];
        QList<CutPoint> approach;
        // The first subpath has no predecessor and gets a turn whatever its direction. After an
        // end angle of 350, a start at 10 differs by 20 and needs none; a start at 45 differs by
        // 55 and does.
        if (i == 0 || angleDifference(item.startDirection(), previousEndAngle) > reorientThreshold)
            approach = knifeOrientation(item);
        // Reached for a small change of direction, and also when the margin strip is too small to
        // hold a single spot.
        if (approach.isEmpty())
            approach = plainStart(item);
        result += approach;
        result += cuts[i];
        previousEndAngle = item.endAngle();
    }
    return result;
}

// Counted without sampling a curve: what costs the time of many points is never worked out here.
qint64 KAV_CutpathOptimizer::commandCount() const
{
    // Gives an upper bound for the length of toCommands(getPoints()), since each approach is
    // counted as eight points even where a plain start takes two. One open straight line counts 8
    // + 1 + 2, plus 1 for the first force command: 12.
    const std::vector<PathItem> items = cuttableItems();
    if (items.empty())
        return 0;
    QVector<qint64> counts(int(items.size()));
    forEachSubpath(int(items.size()),
                   [&](int index) { counts[index] = largestApproach + cutPointCount(items[size_t(index)]); });
    // The force is set once before the first point.
    return std::accumulate(counts.cbegin(), counts.cend(), qint64(1));
}

// As many as cutPoints(item) gives.
qint64 KAV_CutpathOptimizer::cutPointCount(const PathItem& item) const
{
    qint64 count = 0;
    for (int i = 1; i < item.elementCount(); ++i) {
        if (item.elementType(i) == QPainterPath::LineToElement)
            ++count;
        else if (item.startsCubic(i))
            count += cubicSampleCount(item, i);
        else
            continue;
        // Two force changes plus the swing positions. A corner from 0 to 90 degrees has positions
        // at 0, 15, 30, 45, 60 and 90, so it adds 8.
        if (item.isCorner(i))
            count += 2 + angleSteps(item.incomingAngle(i), item.outgoingAngle(i), cornerStep).size();
    }
    // The run-out or the overcut, then the lift.
    return count + (item.isOvercut() ? 3 : 1) + 1;
}

// Steps exactly as appendCubicSamples() does, through the same helper, but without computing a
// point on the curve.
int KAV_CutpathOptimizer::cubicSampleCount(const PathItem& item, int element) const
{
    // element is the first control point: the curve begins at the element before it and ends two
    // after it.
    double length = item.lengthAt(element - 1);
    const double end = item.lengthAt(element + 2);
    int count = 0;
    while (nextSampleLength(length, end, m_settings.stepLen))
        ++count;
    return count;
}

std::vector<QList<CutPoint>> KAV_CutpathOptimizer::cutPointsOfEach(const std::vector<PathItem>& items) const
{
    std::vector<QList<CutPoint>> points(items.size());
    // Results are stored by index, so they stay in cutting order whichever thread finishes first.
    forEachSubpath(int(items.size()), [&](int index) { points[size_t(index)] = cutPoints(items[size_t(index)]); });
    return points;
}

// Runs before a knife length of zero is replaced, so the log shows the configured value. Forces
// are text and are converted for the log alone; text that is no number shows as 0.
void KAV_CutpathOptimizer::logSettings() const
{
    const CutpathSettings& s = m_settings;
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() using settings:");
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() Adjust area\t( %f / %f ) -> ( %f / %f )",
            s.adjustArea.left(), s.adjustArea.top(), s.adjustArea.right(), s.adjustArea.bottom());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() Full area\t( %f / %f ) -> ( %f / %f )", s.fullArea.left(),
            s.fullArea.top(), s.fullArea.right(), s.fullArea.bottom());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() offset\t\t( %f / %f )", s.offset.x(), s.offset.y());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() scale:\t\t%f,%f", s.scale.width(), s.scale.height());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() rotateAngle:\t%f", s.rotateAngle);
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() knifeLen:\t%f", s.knifeLen);
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() defaultForce:\t%d", s.defaultForce.toInt());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() adjustForce:\t%d", s.adjustForce.toInt());
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() edgeThreshold:\t%f", s.edgeThreshold);
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() stepLen:\t%f", s.stepLen);
    qCDebug(velaCutpath, "KAV_CutpathOptimizer::getPoints() straightenLines:\t%d", int(s.straightenLines));
}

std::vector<PathItem> KAV_CutpathOptimizer::cuttableItems() const
{
    std::vector<PathItem> items;
    for (const QPainterPath& path : m_paths) {
        for (const PathItem& split : splitSubpaths(path)) {
            // Straightened before the length is measured, so the limit applies to the path that
            // will be cut.
            const PathItem item = m_settings.straightenLines ? straightened(split) : split;
            const double length = item.totalLength();
            // Written as a negation so that a NaN length is dropped too.
            if (!(length <= maximumItemLength)) {
                qCWarning(velaCutpath, "KAV_CutpathOptimizer::getPoints() subpath of length %g dropped", length);
                continue;
            }
            items.push_back(item);
        }
    }
    return items;
}

// A lone move is no cut; it is left out instead of becoming a knife stab.
std::vector<PathItem> KAV_CutpathOptimizer::splitSubpaths(const QPainterPath& path) const
{
    std::vector<PathItem> items;
    const int count = path.elementCount();
    if (count == 0)
        return items;
    QPainterPath current(path.elementAt(0));
    const auto finish = [&]() {
        // A path holding just its starting move has one element and is skipped, for example when
        // two moves follow each other or a move comes last.
        if (current.elementCount() > 1)
            items.emplace_back(current, m_settings);
    };
    for (int i = 1; i < count; ++i) {
        const QPainterPath::Element& element = path.elementAt(i);
        switch (element.type) {
        case QPainterPath::MoveToElement:
            finish();
            current = QPainterPath(element);
            break;
        case QPainterPath::LineToElement:
            current.lineTo(element);
            break;
        case QPainterPath::CurveToElement:
            // A curve takes three elements, its two control points and its end. One cut short at
            // the end of the path is left out instead of reading past the last element.
            if (i + 2 < count)
                current.cubicTo(element, path.elementAt(i + 1), path.elementAt(i + 2));
            break;
        case QPainterPath::CurveToDataElement:
            // Already consumed together with the curve element that precedes it.
            break;
        }
        // No further move follows to close the last subpath, so it is closed here.
        if (i == count - 1)
            finish();
    }
    return items;
}

// Rebuilds the path with each run of nearly parallel lines replaced by a single line to the end of
// the run. Curves are copied unchanged and end a run.
PathItem KAV_CutpathOptimizer::straightened(const PathItem& item) const
{
    const QPainterPath& path = item.path();
    const int count = item.elementCount();
    QPainterPath rebuilt(item.startPoint());
    for (int i = 1; i < count;) {
        const QPainterPath::Element& element = path.elementAt(i);
        if (element.isMoveTo()) {
            rebuilt.moveTo(element);
            ++i;
        } else if (item.startsCubic(i)) {
            rebuilt.cubicTo(element, path.elementAt(i + 1), path.elementAt(i + 2));
            i += 3;
        } else if (element.isLineTo()) {
            const double angle = item.incomingAngle(i);
            int next = i + 1;
            // Each line is compared with the first of the run, not with its neighbour, so small
            // deviations cannot add up. Directions of 0, 0.08 and 0.16 degrees merge the first
            // two, and the third starts a new line.
            while (next < count && path.elementAt(next).isLineTo()
                   && angleDifference(angle, item.incomingAngle(next)) <= sameLineTolerance)
                ++next;
            rebuilt.lineTo(path.elementAt(next - 1));
            i = next;
        } else {
            // Steps over any other element, so the loop still advances.
            ++i;
        }
    }
    return PathItem(rebuilt, m_settings);
}

// Starts with the smallest end angle (the later subpath among equal ones), then always goes on to
// the cheapest subpath left.
std::vector<PathItem> KAV_CutpathOptimizer::orderPaths(const std::vector<PathItem>& items) const
{
    std::vector<PathItem> ordered;
    if (items.empty())
        return ordered;
    const int count = int(items.size());
    QVector<KAV_SubpathIndex::Subpath> starts(count);
    QVector<double> endAngles(count);
    // Start points, start directions and end angles are worked out once here, since the search
    // below needs them again and again.
    forEachSubpath(count, [&](int i) {
        starts[i] = {items[size_t(i)].startPoint(), items[size_t(i)].startDirection()};
        endAngles[i] = items[size_t(i)].endAngle();
    });
    int current = 0;
    for (int i = 0; i < count; ++i) {
        // Comparing with <= lets the later of two equal end angles win.
        if (endAngles[i] <= endAngles[current])
            current = i;
    }
    KAV_SubpathIndex remaining(starts, m_settings.fullArea.width());
    ordered.reserve(items.size());
    while (current >= 0) {
        // Removed before the search, or the subpath just taken could be chosen again. A negative
        // index from cheapest() ends the loop, when nothing is left.
        remaining.remove(current);
        ordered.push_back(items[current]);
        current = remaining.cheapest(items[current].endPoint(), endAngles[current]);
    }
    return ordered;
}

// Places the holder half a knife length into the subpath, 1.4 pixels for a length of 2.8. Move
// keeps the knife as the previous subpath's lift left it, up, and Down lowers it on the spot.
QList<CutPoint> KAV_CutpathOptimizer::plainStart(const PathItem& item) const
{
    const QPointF point = item.pointAtLength(m_settings.knifeLen * 0.5);
    return {{point, CutPoint::Move}, {point, CutPoint::Down}};
}

// Cuts a short stroke in the start direction at a spare spot of the margin strip, so that the
// trailing blade points the right way when it enters the outline.
QList<CutPoint> KAV_CutpathOptimizer::knifeOrientation(const PathItem& item)
{
    const double k = m_settings.knifeLen;
    const QPointF start = item.pointAtLength(0);
    const double angle = item.startDirection();
    // Each spot is a square of six knife lengths, and the stroke uses four of them, which keeps
    // neighbouring strokes apart. With the default strip of 100 by 50 and a knife length of 2.8
    // the grid is 16.8: five columns and two rows.
    const double grid = 6 * k;
    const double columns = std::trunc(m_settings.adjustArea.width() / grid);
    const double rows = std::trunc(m_settings.adjustArea.height() / grid);
    // Keeps takeAdjustSpot() from being called without spots, and as a negation it also turns away
    // NaN. The empty list tells getPoints() to use a plain start.
    if (!(columns >= 1 && rows >= 1))
        return {};

    // Built at the first turn and kept, so the used marks carry over from one subpath to the next.
    if (m_adjustSpots.isEmpty()) {
        // Limited while still a double, because converting a value beyond the range of int is
        // undefined.
        const int rowCount = int(std::min(rows, maximumSpotsPerAxis));
        const int columnCount = int(std::min(columns, maximumSpotsPerAxis));
        for (int row = 0; row < rowCount; ++row) {
            for (int column = 0; column < columnCount; ++column)
                m_adjustSpots.append(
                    {QPointF(m_settings.adjustArea.left() + column * grid, m_settings.adjustArea.top() + row * grid),
                     false});
        }
    }

    const QPointF spot = takeAdjustSpot(start);
    const double side = 4 * k;
    // The starting corner is chosen so that the stroke stays inside the square. At 135 degrees it
    // runs left and down, so it begins at the top right: with a side of 11.2, from (11.2, 0) to
    // about (3.3, 7.9).
    QPointF corner = spot;
    if (angle > 270)
        corner += QPointF(0, side);
    else if (angle > 180)
        corner += QPointF(side, side);
    else if (angle > 90)
        corner += QPointF(side, 0);
    const QPointF stroke = pointAtAngle(corner, angle, side);
    // The order matters: the force is reduced before the knife goes down, and restored after it is
    // up, so the outline is entered at the default force. The count must match largestApproach.
    return {{corner, CutPoint::Move}, {corner, CutPoint::AdjustForce}, {corner, CutPoint::Down},
            {stroke, CutPoint::Move}, {stroke, CutPoint::Up},          {stroke, CutPoint::DefaultForce},
            {start, CutPoint::Move},  {start, CutPoint::Down}};
}

// Takes the free spot nearest to the start, which keeps the travel short. It needs at least one
// spot in the list.
QPointF KAV_CutpathOptimizer::takeAdjustSpot(const QPointF& start)
{
    // The map sorts by distance. Of spots equally far away it holds the later one, as insert()
    // replaces the value of an equal key.
    QMap<double, int> byDistance;
    for (int i = 0; i < m_adjustSpots.size(); ++i)
        byDistance.insert(QLineF(m_adjustSpots[i].point, start).length(), i);
    for (const int index : qAsConst(byDistance)) {
        if (!m_adjustSpots[index].used) {
            m_adjustSpots[index].used = true;
            return m_adjustSpots[index].point;
        }
    }
    // No listed spot is free, so the marks are cleared and the strip is used over again, beginning
    // with the nearest spot.
    for (AdjustSpot& spot : m_adjustSpots)
        spot.used = false;
    AdjustSpot& nearest = m_adjustSpots[byDistance.constBegin().value()];
    nearest.used = true;
    return nearest.point;
}

QList<CutPoint> KAV_CutpathOptimizer::cutPoints(const PathItem& item) const
{
    QList<CutPoint> points;
    for (int i = 1; i < item.elementCount(); ++i) {
        if (item.elementType(i) == QPainterPath::LineToElement)
            points.append({item.pointAtLength(item.lengthAt(i)), CutPoint::Move});
        else if (item.startsCubic(i))
            appendCubicSamples(item, i, points);
        else
            continue;
        // For a curve the corner is asked for by its first element, the same index the curve
        // samples use.
        if (item.isCorner(i))
            appendCornerSwing(item, i, points);
    }
    appendEnd(item, points);
    return points;
}

// The holder runs the knife length ahead of the blade along the tangent.
void KAV_CutpathOptimizer::appendCubicSamples(const PathItem& item, int element, QList<CutPoint>& points) const
{
    double length = item.lengthAt(element - 1);
    const double end = item.lengthAt(element + 2);
    while (nextSampleLength(length, end, m_settings.stepLen)) {
        const QPointF blade = item.pointAtLength(length);
        // A point slightly behind gives the direction of travel. With a tangent of 0 degrees, a
        // blade at (50, 20) and a knife length of 2.8, the holder goes to (52.8, 20).
        const QPointF behind = item.pointAtLength(length - 0.1);
        points.append({pointAtAngle(blade, directionAngle(behind, blade), m_settings.knifeLen), CutPoint::Move});
    }
}

// The holder swings around the corner on a circle of the knife length at reduced force.
void KAV_CutpathOptimizer::appendCornerSwing(const PathItem& item, int element, QList<CutPoint>& points) const
{
    // A curve ends two elements after its first control point; a line ends at its own element.
    const QPointF corner = item.pointAtLength(item.lengthAt(item.startsCubic(element) ? element + 2 : element));
    points.append({corner, CutPoint::AdjustForce});
    // The first angle is the incoming direction and the last exactly the outgoing one, so the
    // blade leaves the corner pointing along the next element.
    for (const double angle : angleSteps(item.incomingAngle(element), item.outgoingAngle(element), cornerStep))
        points.append({pointAtAngle(corner, angle, m_settings.knifeLen), CutPoint::Move});
    // Force points carry a position, but toCommands() writes just the force for them, so the
    // holder stays where the swing ended.
    points.append({corner, CutPoint::DefaultForce});
}

void KAV_CutpathOptimizer::appendEnd(const PathItem& item, QList<CutPoint>& points) const
{
    const double k = m_settings.knifeLen;
    // An overcut runs on along the subpath's own beginning, at 5.6, 8.4 and 11.2 pixels for a
    // knife length of 2.8. Otherwise the holder goes 1.5 knife lengths straight past the end, 4.2
    // pixels, so that the trailing blade reaches it.
    if (item.isOvercut()) {
        for (const double length : {2 * k, 3 * k, 4 * k})
            points.append({item.pointAtLength(length), CutPoint::Move});
    } else {
        points.append(
            {pointAtAngle(item.pointAtLength(item.totalLength()), item.incomingAngle(item.elementCount() - 1), 1.5 * k),
             CutPoint::Move});
    }
    // Both branches have appended a point, so the list is not empty. The lift repeats that
    // position and moves nothing sideways.
    CutPoint lift = points.constLast();
    lift.type = CutPoint::Up;
    points.append(lift);
}

// Writes the default force first and then one command per point; an empty list gives no commands
// at all.
QStringList KAV_CutpathOptimizer::toCommands(const QList<CutPoint>& points) const
{
    QStringList commands;
    if (points.isEmpty())
        return commands;
    commands.append(QStringLiteral("FS") + m_settings.defaultForce);
    QTransform rotation;
    rotation.rotate(m_settings.rotateAngle);
    for (const CutPoint& cutPoint : points) {
        const QPointF mapped = rotation.map(cutPoint.point);
        // The cutter takes y before x. The offset is added after scaling, so it counts in cutter
        // units. With the default scale and no rotation or offset, (100, 50) becomes 168.83 and
        // 336.67, written as 169,337.
        const int first = roundHalfUp(m_settings.scale.height() * mapped.y() + m_settings.offset.y());
        const int second = roundHalfUp(m_settings.scale.width() * mapped.x() + m_settings.offset.x());
        const QString position = QStringLiteral("%1,%2").arg(first).arg(second);
        // type is a plain int, and a value outside the enum adds no command.
        switch (cutPoint.type) {
        case CutPoint::Move:
            commands.append(QStringLiteral("PA") + position);
            break;
        case CutPoint::Up:
            commands.append(QStringLiteral("PU") + position);
            break;
        case CutPoint::Down:
            commands.append(QStringLiteral("PD") + position);
            break;
        case CutPoint::DefaultForce:
            commands.append(QStringLiteral("FS") + m_settings.defaultForce);
            break;
        case CutPoint::AdjustForce:
            commands.append(QStringLiteral("FS") + m_settings.adjustForce);
            break;
        }
    }
    return commands;
}
