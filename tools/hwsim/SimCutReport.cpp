#include "SimCutReport.h"

#include <QHash>
#include <QJsonArray>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int cellSize = 8;
constexpr int margin = 48;
// Strokes wholly above this canvas row lie in the strip where the blade is turned.
constexpr double adjustStripBottom = 4.0;
constexpr int searchLimitPixels = 400;

bool isCutLineRed(QRgb pixel)
{
    return qRed(pixel) > 180 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

// Points bucketed by square cells, for nearest-point queries.
class PointGrid
{
public:
    void insert(const QPointF& point) { m_cells[key(cellOf(point.x()), cellOf(point.y()))] << point; }
    bool isEmpty() const { return m_cells.isEmpty(); }

    double nearest(const QPointF& point, double limit) const
    {
        const int cx = cellOf(point.x());
        const int cy = cellOf(point.y());
        double best = std::numeric_limits<double>::infinity();
        for (int ring = 0; ring * cellSize <= limit + cellSize; ++ring) {
            if ((ring - 1) * cellSize > best)
                break;
            for (int y = cy - ring; y <= cy + ring; ++y) {
                for (int x = cx - ring; x <= cx + ring; ++x) {
                    if (qAbs(x - cx) != ring && qAbs(y - cy) != ring)
                        continue;
                    const auto cell = m_cells.constFind(key(x, y));
                    if (cell == m_cells.constEnd())
                        continue;
                    for (const QPointF& p : *cell)
                        best = qMin(best, std::hypot(p.x() - point.x(), p.y() - point.y()));
                }
            }
        }
        return best;
    }

private:
    static int cellOf(double v) { return int(std::floor(v / cellSize)); }
    // Shifted unsigned: cells left of or above the sheet have negative coordinates.
    static qint64 key(int x, int y) { return qint64((quint64(quint32(x)) << 32) | quint32(y)); }
    QHash<qint64, QVector<QPointF>> m_cells;
};

QJsonArray pointJson(const QPointF& p)
{
    return QJsonArray{std::round(p.x() * 100) / 100, std::round(p.y() * 100) / 100};
}

} // namespace

SimCutReport::SimCutReport(const QImage& sheet, const SimSheetPlacement& placement,
                           const QVector<SimDragKnife::Stroke>& strokes)
    : m_sheet(sheet.convertToFormat(QImage::Format_RGB32))
    , m_placement(placement)
{
    for (int y = 0; y < m_sheet.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(m_sheet.constScanLine(y));
        for (int x = 0; x < m_sheet.width(); ++x) {
            if (isCutLineRed(row[x]))
                m_cutLine << QPoint(x, y);
        }
    }
    m_cutLinePixels = m_cutLine.size();
    classifyStrokes(strokes);
    measure();
}

void SimCutReport::classifyStrokes(const QVector<SimDragKnife::Stroke>& strokes)
{
    bool noseSeen = false;
    for (const SimDragKnife::Stroke& stroke : strokes) {
        CanvasStroke canvas;
        canvas.down = stroke.down;
        bool inStrip = true;
        for (const QPointF& p : stroke.points) {
            canvas.points << m_placement.toCanvas(p);
            inStrip = inStrip && canvas.points.last().y() < adjustStripBottom;
        }
        if (stroke.down && stroke.points.size() > 1) {
            if (!noseSeen) {
                noseSeen = true;
                ++m_noseStrokes;
            } else if (inStrip) {
                ++m_adjustStrokes;
            } else {
                canvas.measured = true;
            }
        }
        m_strokes << canvas;
    }
}

void SimCutReport::measure()
{
    PointGrid line;
    for (const QPoint& p : qAsConst(m_cutLine))
        line.insert(p);
    PointGrid blade;
    double sum = 0;
    for (const CanvasStroke& stroke : qAsConst(m_strokes)) {
        if (!stroke.measured)
            continue;
        for (const QPointF& p : stroke.points) {
            blade.insert(p);
            if (line.isEmpty())
                continue;
            const double distance = qMin(line.nearest(p, searchLimitPixels), double(searchLimitPixels));
            m_maxDeviation = qMax(m_maxDeviation, distance);
            sum += distance;
            ++m_measuredPoints;
        }
    }
    if (m_measuredPoints > 0)
        m_meanDeviation = sum / m_measuredPoints;
    if (m_cutLine.isEmpty() || blade.isEmpty())
        return;
    int covered = 0;
    for (const QPoint& p : qAsConst(m_cutLine)) {
        if (blade.nearest(p, tolerancePixels) <= tolerancePixels)
            ++covered;
    }
    m_coverage = double(covered) / m_cutLine.size();
}

QJsonObject SimCutReport::toJson() const
{
    const auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
    QJsonObject json;
    json.insert("placementOriginSteps", pointJson(m_placement.origin()));
    json.insert("placementAngleDegrees", rounded(m_placement.angleDegrees()));
    json.insert("stepsPerPixel", m_placement.stepsPerPixel());
    json.insert("cutLinePixels", m_cutLinePixels);
    json.insert("knifeDownStrokes", int(std::count_if(m_strokes.begin(), m_strokes.end(),
                                                       [](const CanvasStroke& s) { return s.down; })));
    json.insert("noseStrokes", m_noseStrokes);
    json.insert("adjustStrokes", m_adjustStrokes);
    json.insert("measuredPoints", m_measuredPoints);
    json.insert("maxDeviationPixels", rounded(m_maxDeviation));
    json.insert("meanDeviationPixels", rounded(m_meanDeviation));
    json.insert("tolerancePixels", tolerancePixels);
    json.insert("lineCoverage", rounded(m_coverage));
    return json;
}

QImage SimCutReport::trackPicture() const
{
    QImage picture(m_sheet.width() + 2 * margin, m_sheet.height() + 2 * margin, QImage::Format_RGB32);
    picture.fill(QColor(96, 96, 96));
    QPainter painter(&picture);
    painter.drawImage(margin, margin, m_sheet);
    painter.translate(margin, margin);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPen down(QColor(0, 200, 0), 1);
    QPen up(QColor(255, 0, 255), 1, Qt::DashLine);
    for (const CanvasStroke& stroke : m_strokes) {
        painter.setPen(stroke.down ? down : up);
        painter.drawPolyline(stroke.points.constData(), stroke.points.size());
    }
    painter.end();
    return picture;
}
