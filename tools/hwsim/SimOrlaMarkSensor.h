#pragma once

#include <QImage>
#include <QLineF>
#include <QPolygonF>
#include <QVector>

// The Orla's optical mark sensor as it crosses a sheet: it sees a mark where the print is darker
// than its threshold, and where the knife has cut the paper. Off the sheet it sees the light bed.
// Positions are canvas pixels of the sheet as it lies in the cutter.
class SimOrlaMarkSensor
{
public:
    // sheet in RGB32; contrast 1 for a well printed sheet, less for a faint one.
    SimOrlaMarkSensor(const QImage& sheet, const QVector<QPolygonF>& cuts, int threshold, double contrast);

    // The fraction of the way along path at which the sensor first sees a mark, or a negative
    // number when it sees none.
    double firstMark(const QLineF& path) const;

private:
    bool isDark(const QPointF& point) const;
    double firstCut(const QLineF& path) const;

    QImage m_sheet;
    QVector<QPolygonF> m_cuts;
    int m_threshold;
    double m_contrast;
};
