#pragma once

#include <QHash>
#include <QPointF>
#include <QVector>

// Points bucketed by square cells, for nearest-point and neighbourhood queries.
class SimPointGrid
{
public:
    explicit SimPointGrid(double cellSize = 8);

    // Returns the point's index.
    int insert(const QPointF& point);
    bool isEmpty() const { return m_points.isEmpty(); }
    int size() const { return m_points.size(); }
    const QPointF& at(int index) const { return m_points.at(index); }

    // Distance to the nearest point; the search stops beyond limit, and infinity means none there.
    double nearest(const QPointF& point, double limit) const;
    // Indices of the points within radius of point.
    QVector<int> within(const QPointF& point, double radius) const;

private:
    int cellOf(double v) const;
    static qint64 key(int x, int y);

    double m_cellSize;
    QVector<QPointF> m_points;
    QHash<qint64, QVector<int>> m_cells;
};
