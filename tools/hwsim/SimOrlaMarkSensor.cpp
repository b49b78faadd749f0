/*
 * Finds the first dark print or cut along a straight path over a sheet. Print is sampled in small
 * steps, whereas cuts are intersected exactly, as a cut has no width that samples could hit.
 */
#include "SimOrlaMarkSensor.h"

#include <cmath>

namespace {
// The sensor reads the sheet this often per print pixel of its way.
constexpr double samplesPerPixel = 16;
}

SimOrlaMarkSensor::SimOrlaMarkSensor(const QImage& sheet, const QVector<QPolygonF>& cuts, int threshold,
                                     double contrast)
    : m_sheet(sheet)
    , m_cuts(cuts)
    , m_threshold(threshold)
    , m_contrast(contrast)
{
}

bool SimOrlaMarkSensor::isDark(const QPointF& point) const
{
    // Rounding down keeps -0.3 off the sheet; a plain cast would make it column 0.
    const int x = int(std::floor(point.x()));
    const int y = int(std::floor(point.y()));
    if (!m_sheet.valid(x, y))
        return false;
    const double grey = 255 - (255 - qGray(m_sheet.pixel(x, y))) * m_contrast;
    return grey < m_threshold;
}

double SimOrlaMarkSensor::firstCut(const QLineF& path) const
{
    double first = -1;
    for (const QPolygonF& cut : m_cuts) {
        for (int i = 1; i < cut.size(); ++i) {
            QPointF crossing;
            if (path.intersects(QLineF(cut.at(i - 1), cut.at(i)), &crossing) != QLineF::BoundedIntersection)
                continue;
            // A path without length would divide by zero, so a cut through it counts as 0.
            const double along = path.length() > 0 ? QLineF(path.p1(), crossing).length() / path.length() : 0;
            if (first < 0 || along < first)
                first = along;
        }
    }
    return first;
}

double SimOrlaMarkSensor::firstMark(const QLineF& path) const
{
    const double cut = firstCut(path);
    const int samples = qMax(1, int(std::ceil(path.length() * samplesPerPixel)));
    // A path of 10 pixels gets 161 readings. The cut is tested first at each one, so whichever
    // comes earlier wins.
    for (int i = 0; i <= samples; ++i) {
        const double along = double(i) / samples;
        if (cut >= 0 && cut <= along)
            return cut;
        if (isDark(path.pointAt(along)))
            return along;
    }
    return cut;
}
