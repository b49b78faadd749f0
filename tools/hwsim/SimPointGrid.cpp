/*
 * Files points under square cells in a hash so that distance and neighbourhood queries look only
 * at cells near the query. Insertion appends to one vector and stores the index under the point's
 * cell; both queries walk cell coordinates, skip cells without an entry and then test true
 * distances. Nothing removes points, so an index stays valid for the grid's lifetime.
 */
#include "SimPointGrid.h"

#include <cmath>
#include <limits>

SimPointGrid::SimPointGrid(double cellSize)
    : m_cellSize(cellSize)
{
}

int SimPointGrid::insert(const QPointF& point)
{
    m_points << point;
    m_cells[key(cellOf(point.x()), cellOf(point.y()))] << m_points.size() - 1;
    return m_points.size() - 1;
}

double SimPointGrid::nearest(const QPointF& point, double limit) const
{
    const int cx = cellOf(point.x());
    const int cy = cellOf(point.y());
    double best = std::numeric_limits<double>::infinity();
    // Ring r holds the cells r away; its points are at least (r - 1) cells away.
    for (int ring = 0; (ring - 1) * m_cellSize <= limit && (ring - 1) * m_cellSize <= best; ++ring) {
        for (int y = cy - ring; y <= cy + ring; ++y) {
            for (int x = cx - ring; x <= cx + ring; ++x) {
                // Only the rim of the square is new; smaller rings have already covered its
                // inside.
                if (qAbs(x - cx) != ring && qAbs(y - cy) != ring)
                    continue;
                const auto cell = m_cells.constFind(key(x, y));
                if (cell == m_cells.constEnd())
                    continue;
                for (const int index : *cell) {
                    const QPointF& p = m_points.at(index);
                    best = qMin(best, std::hypot(p.x() - point.x(), p.y() - point.y()));
                }
            }
        }
    }
    // May exceed limit, because whole cells are searched: with cells of 8 and a limit of 4, ring 1
    // can still yield a point 10 away. Callers that need a cap apply it themselves.
    return best;
}

QVector<int> SimPointGrid::within(const QPointF& point, double radius) const
{
    QVector<int> found;
    // Covers the cells the circle's bounding box touches: x = 10 with radius 4.5 and cells of 8
    // spans 5.5 to 14.5, so cells 0 and 1. Results come in cell order, not by distance, and
    // include a stored point equal to the query.
    for (int y = cellOf(point.y() - radius); y <= cellOf(point.y() + radius); ++y) {
        for (int x = cellOf(point.x() - radius); x <= cellOf(point.x() + radius); ++x) {
            const auto cell = m_cells.constFind(key(x, y));
            if (cell == m_cells.constEnd())
                continue;
            for (const int index : *cell) {
                const QPointF& p = m_points.at(index);
                if (std::hypot(p.x() - point.x(), p.y() - point.y()) <= radius)
                    found << index;
            }
        }
    }
    return found;
}

int SimPointGrid::cellOf(double v) const
{
    // Rounds down rather than towards zero: -0.5 belongs to cell -1, where truncation would merge
    // it into cell 0.
    return int(std::floor(v / m_cellSize));
}

// Shifted unsigned: cells left of or above the sheet have negative coordinates.
qint64 SimPointGrid::key(int x, int y)
{
    return qint64((quint64(quint32(x)) << 32) | quint32(y));
}
