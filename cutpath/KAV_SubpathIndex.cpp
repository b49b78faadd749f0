/*
 * Finds the subpath that is cheapest to go on with from a given end point and direction, without
 * pricing each one. Subpaths are grouped into bands by direction, and each band gets a tree of
 * boxes around their start points. A search opens the boxes in order of the least cost they could
 * hold and stops when no box left can match the best found. Ties follow a fixed scan order, so the
 * answer does not depend on the shape of the trees. Removed subpaths stay in the trees but are
 * passed over.
 */
#include "KAV_SubpathIndex.h"

#include "CutpathGeometry.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

using namespace CutpathGeometry;

namespace {

constexpr int leafSize = 8;
// Bands of 360 / 36 = 10 degrees keep similar directions together, so that one least factor can
// serve a whole tree.
constexpr int bandCount = 36;
constexpr double bandWidth = 360.0 / bandCount;
// Rounding in a bound must never let it pass over a subpath that costs exactly the best.
constexpr double boundSlack = 1e-9;
constexpr double angleSlack = 1e-9;

double directionFactor(double difference)
{
    // Steps in degrees, upper ends included. leastFactor repeats them with some slack; change both
    // together, or a bound could exceed a real cost and hide the best subpath.
    if (difference <= 5)
        return 1;
    if (difference <= 30)
        return 2;
    return 10;
}

int bandOf(double direction)
{
    // Written as a negation so that NaN lands in band 0 along with zero and negative values. The
    // minimum below puts 360 into band 35.
    if (!(direction > 0))
        return 0;
    return std::min(int(direction / bandWidth), bandCount - 1);
}

// A node of one band's tree with the lower bound of the cost of every subpath below it.
struct Visit
{
    double bound;
    int node;
    double factor;
    bool operator>(const Visit& other) const { return bound > other.bound; }
};

} // namespace

KAV_SubpathIndex::KAV_SubpathIndex(const QVector<Subpath>& subpaths, double width)
    : m_subpaths(subpaths)
    , m_width(width)
    , m_bounded(width > 0 && std::isfinite(width))
    , m_leafOf(size_t(subpaths.size()), -1)
    , m_alive(size_t(subpaths.size()), true)
{
    std::vector<std::vector<int>> members(bandCount);
    for (int i = 0; i < subpaths.size(); ++i)
        members[size_t(bandOf(subpaths[i].direction))].push_back(i);
    // m_order lists the subpaths band after band. A node covers a range of it, and build reorders
    // only within its own range, so bands never mix.
    m_order.reserve(size_t(subpaths.size()));
    for (const std::vector<int>& band : members) {
        if (band.empty())
            continue;
        const int first = int(m_order.size());
        m_order.insert(m_order.end(), band.begin(), band.end());
        const auto [lowest, highest] = std::minmax_element(band.begin(), band.end(), [this](int a, int b) {
            return m_subpaths[a].direction < m_subpaths[b].direction;
        });
        m_bands.push_back(
            {build(first, int(m_order.size()), -1), m_subpaths[*lowest].direction, m_subpaths[*highest].direction});
    }
}

double KAV_SubpathIndex::cost(const QPointF& end, double endAngle, const Subpath& subpath, double width)
{
    const double factor = directionFactor(angleDifference(endAngle, subpath.direction));
    // With width 100, a distance of 50 and a turn of 20 degrees cost 50 / 100 * 10 * 2 = 10, as
    // much as a distance of 100 straight ahead.
    return QLineF(end, subpath.start).length() / width * 10 * factor;
}

int KAV_SubpathIndex::build(int first, int last, int parent)
{
    Node node;
    node.first = first;
    node.last = last;
    node.parent = parent;
    node.alive = last - first;
    // The box starts from the first point, so the range must not be empty; the constructor skips
    // empty bands and only ranges above leafSize are split.
    node.left = node.right = m_subpaths[m_order[size_t(first)]].start.x();
    node.top = node.bottom = m_subpaths[m_order[size_t(first)]].start.y();
    for (int i = first; i < last; ++i) {
        const QPointF& start = m_subpaths[m_order[size_t(i)]].start;
        node.left = std::min(node.left, start.x());
        node.right = std::max(node.right, start.x());
        node.top = std::min(node.top, start.y());
        node.bottom = std::max(node.bottom, start.y());
    }
    const int index = int(m_nodes.size());
    m_nodes.push_back(node);
    if (last - first <= leafSize) {
        for (int i = first; i < last; ++i)
            m_leafOf[size_t(m_order[size_t(i)])] = index;
        return index;
    }
    const bool alongX = node.right - node.left >= node.bottom - node.top;
    // Splits at the median of the longer side: 17 subpaths become 8, a leaf, and 9, which splits
    // again into 4 and 5.
    const int middle = first + (last - first) / 2;
    std::nth_element(m_order.begin() + first, m_order.begin() + middle, m_order.begin() + last,
                     [this, alongX](int a, int b) {
                         return alongX ? m_subpaths[a].start.x() < m_subpaths[b].start.x()
                                       : m_subpaths[a].start.y() < m_subpaths[b].start.y();
                     });
    const int lower = build(first, middle, index);
    const int upper = build(middle, last, index);
    // Written through the index, because the recursive calls grow m_nodes and may move its nodes.
    m_nodes[size_t(index)].lower = lower;
    m_nodes[size_t(index)].upper = upper;
    return index;
}

void KAV_SubpathIndex::remove(int index)
{
    // Repeated or out-of-range calls do nothing, so the counts up to the root drop once per
    // subpath. The boxes are not shrunk; their bounds stay valid, just looser.
    if (index < 0 || index >= m_subpaths.size() || !m_alive[size_t(index)])
        return;
    m_alive[size_t(index)] = false;
    for (int node = m_leafOf[size_t(index)]; node >= 0; node = m_nodes[size_t(node)].parent)
        --m_nodes[size_t(node)].alive;
}

// Without a usable width the costs follow no distance; every subpath is then looked at.
double KAV_SubpathIndex::lowerBound(const Node& node, const QPointF& end, double factor) const
{
    if (!m_bounded)
        return -std::numeric_limits<double>::infinity();
    // Distance from the end to the box, 0 within its span: for a box from 10 to 20, x = 4 gives 6,
    // x = 15 gives 0 and x = 27 gives 7.
    const double dx = std::max({node.left - end.x(), 0.0, end.x() - node.right});
    const double dy = std::max({node.top - end.y(), 0.0, end.y() - node.bottom});
    return std::hypot(dx, dy) / m_width * 10 * factor * (1 - boundSlack);
}

// The nearest direction of a band lies inside it or at one of its ends.
double KAV_SubpathIndex::leastFactor(const Band& band, double endAngle)
{
    if (band.lowest <= endAngle && endAngle <= band.highest)
        return 1;
    const double nearest = std::min(angleDifference(endAngle, band.lowest), angleDifference(endAngle, band.highest));
    if (nearest <= 5 + angleSlack)
        return 1;
    if (nearest <= 30 + angleSlack)
        return 2;
    return 10;
}

bool KAV_SubpathIndex::scannedBefore(int a, int b) const
{
    const double first = m_subpaths[a].direction;
    const double second = m_subpaths[b].direction;
    // Smaller direction first; among equal directions the higher index, so 7 comes before 3.
    return first < second || (!(second < first) && a > b);
}

bool KAV_SubpathIndex::Choice::before(const Choice& other, const KAV_SubpathIndex& index) const
{
    return cost < other.cost || (cost == other.cost && index.scannedBefore(this->index, other.index));
}

// The scan keeps its first subpath unless one is strictly cheaper; a cost that is no number
// beats nothing and, on the first subpath, is never beaten.
int KAV_SubpathIndex::cheapest(const QPointF& end, double endAngle) const
{
    std::priority_queue<Visit, std::vector<Visit>, std::greater<Visit>> visits;
    for (const Band& band : m_bands) {
        const Node& root = m_nodes[size_t(band.root)];
        if (root.alive > 0) {
            const double factor = leastFactor(band, endAngle);
            visits.push({lowerBound(root, end, factor), band.root, factor});
        }
    }
    Choice best;
    Choice first;
    while (!visits.empty()) {
        const Visit visit = visits.top();
        visits.pop();
        // Strictly greater: a box whose bound equals the best cost may still hold a tie that comes
        // earlier in the scan.
        if (best.index >= 0 && visit.bound > best.cost)
            break;
        const Node& node = m_nodes[size_t(visit.node)];
        if (node.lower < 0) {
            visitLeaf(node, end, endAngle, best, first);
            continue;
        }
        for (const int child : {node.lower, node.upper}) {
            if (m_nodes[size_t(child)].alive > 0)
                visits.push({lowerBound(m_nodes[size_t(child)], end, visit.factor), child, visit.factor});
        }
    }
    return first.index >= 0 && std::isnan(first.cost) ? first.index : best.index;
}

void KAV_SubpathIndex::visitLeaf(const Node& node, const QPointF& end, double endAngle, Choice& best,
                                 Choice& first) const
{
    for (int i = node.first; i < node.last; ++i) {
        const int index = m_order[size_t(i)];
        if (!m_alive[size_t(index)])
            continue;
        // first follows the scan order whatever the cost, while best takes only costs that are
        // numbers; cheapest needs both to choose its result.
        const Choice candidate{index, cost(end, endAngle, m_subpaths[index], m_width)};
        if (first.index < 0 || scannedBefore(index, first.index))
            first = candidate;
        if (!std::isnan(candidate.cost) && (best.index < 0 || candidate.before(best, *this)))
            best = candidate;
    }
}
