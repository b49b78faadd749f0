/*
 * Compares the track of the knife with the cut line found on the sheet picture and reports the
 * result as JSON, as a sentence and as a picture. The constructor does all the work: it moves the
 * strokes to canvas coordinates, sorts out those that are no part of the sticker, then measures
 * the rest in both directions, from blade to line for the deviations and from line to blade for
 * the coverage. The output methods only read the stored figures.
 */
#include "SimCutReport.h"

#include <QJsonArray>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Grey border on each side of the track picture, so that movement beyond the edge of the sheet can
// still be seen.
constexpr int margin = 48;
// Strokes wholly above this canvas row lie in the strip where the blade is turned.
constexpr double adjustStripBottom = 4.0;
constexpr int searchLimitPixels = 400;

// Two decimals are kept: 12.3456 becomes 1234.56, then 1235, then 12.35.
QJsonArray pointJson(const QPointF& p)
{
    return QJsonArray{std::round(p.x() * 100) / 100, std::round(p.y() * 100) / 100};
}

double rounded(double v)
{
    return std::round(v * 1000) / 1000;
}

} // namespace

// The line is searched in m_sheet, so m_sheet must stay declared before m_line. classifyStrokes()
// has to run before measure(), which relies on its measured flags.
SimCutReport::SimCutReport(const QImage& sheet, const SimSheetPlacement& placement,
                           const QVector<SimDragKnife::Stroke>& strokes)
    : m_sheet(sheet.convertToFormat(QImage::Format_RGB32))
    , m_placement(placement)
    , m_line(m_sheet)
{
    classifyStrokes(strokes);
    measure();
}

void SimCutReport::classifyStrokes(const QVector<SimDragKnife::Stroke>& strokes)
{
    bool noseSeen = false;
    for (const SimDragKnife::Stroke& stroke : strokes) {
        CanvasStroke canvas;
        canvas.down = stroke.down;
        // Stays true only while each point lies above the strip's lower edge: y values of 1.5 and
        // 3.9 keep it, 1.5 and 4.0 do not.
        bool inStrip = true;
        for (const QPointF& p : stroke.points) {
            canvas.points << m_placement.toCanvas(p);
            inStrip = inStrip && canvas.points.last().y() < adjustStripBottom;
        }
        // A stroke of a single point cuts nothing. It is kept for the picture but is neither
        // counted as the nose cut nor measured.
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
    SimPointGrid blade;
    QVector<double> distances;
    for (const CanvasStroke& stroke : qAsConst(m_strokes)) {
        if (!stroke.measured)
            continue;
        for (const QPointF& p : stroke.points) {
            // Points over hidden line go in as well: they give no deviation, but the blade was
            // there and counts for the coverage.
            blade.insert(p);
            if (m_line.isEmpty())
                continue;
            // Where red of the picture may hide the line, the distance to the visible line says
            // nothing about the one the knife follows.
            if (m_line.mayBeHidden(p))
                ++m_unseenPoints;
            else
                distances << m_line.distance(p, searchLimitPixels);
        }
    }
    // With no distances the three deviations keep their -1, which tells "not measured" from a
    // perfect 0.
    m_measuredPoints = distances.size();
    if (!distances.isEmpty()) {
        std::sort(distances.begin(), distances.end());
        m_maxDeviation = distances.last();
        // The smallest distance that at least 95 % of the points do not exceed. With 50 points,
        // 47.5 is rounded up to 48, which is index 47; with one point it is index 0.
        m_percentile95Deviation = distances.at(int(std::ceil(0.95 * distances.size())) - 1);
        m_meanDeviation = std::accumulate(distances.begin(), distances.end(), 0.0) / distances.size();
    }
    measureCoverage(blade);
}

// Looks from the line to the blade, because the deviations cannot show a part that was left out: a
// knife that followed a tenth of the line exactly has a deviation near 0 but a low coverage. With
// 150 of 200 line samples in reach the result is 0.75.
void SimCutReport::measureCoverage(const SimPointGrid& blade)
{
    if (m_line.isEmpty() || blade.isEmpty())
        return;
    const SimPointGrid& line = m_line.samples();
    int covered = 0;
    for (int i = 0; i < line.size(); ++i) {
        if (blade.nearest(line.at(i), tolerancePixels) <= tolerancePixels)
            ++covered;
    }
    m_coverage = double(covered) / line.size();
}

QJsonObject SimCutReport::toJson() const
{
    QJsonObject json;
    json.insert("placementOriginSteps", pointJson(m_placement.origin()));
    json.insert("placementShiftMillimetres", pointJson(m_placement.shiftMillimetres()));
    json.insert("placementAngleDegrees", rounded(m_placement.angleDegrees()));
    json.insert("stepsPerPixel", m_placement.stepsPerPixel());
    json.insert("cutLinePrinted", hasCutLine());
    json.insert("cutLinePixels", cutLinePixels());
    // Counts each stroke with the knife down, the nose, adjusting and single-point ones included.
    json.insert("knifeDownStrokes",
                int(std::count_if(m_strokes.begin(), m_strokes.end(), [](const CanvasStroke& s) { return s.down; })));
    json.insert("noseStrokes", m_noseStrokes);
    json.insert("adjustStrokes", m_adjustStrokes);
    json.insert("summary", summary());
    // Without a cut line the keys below are missing altogether, so a reader has to look at
    // cutLinePrinted first.
    if (!hasCutLine())
        return json;
    json.insert("hiddenLineParts", m_line.bridges());
    json.insert("measuredPoints", m_measuredPoints);
    json.insert("unseenPoints", m_unseenPoints);
    json.insert("maxDeviationPixels", rounded(m_maxDeviation));
    json.insert("p95DeviationPixels", rounded(m_percentile95Deviation));
    json.insert("meanDeviationPixels", rounded(m_meanDeviation));
    json.insert("tolerancePixels", tolerancePixels);
    json.insert("lineCoverage", rounded(m_coverage));
    return json;
}

QString SimCutReport::summary() const
{
    if (!hasCutLine())
        return QStringLiteral("no cut line printed on the sheet, nothing to measure the knife against "
                              "(the service draws it when stickerDrawCutPath is true)");
    // Must come before the next test, which would otherwise blame the knife for a line that could
    // not be seen.
    if (m_measuredPoints == 0 && m_unseenPoints > 0)
        return QStringLiteral(
            "red of the picture hides the printed cut line wherever the knife went: nothing measured");
    if (m_measuredPoints == 0)
        return QStringLiteral("the knife did not cut along the printed cut line");
    QString text = QStringLiteral("knife-down track at most %1 px from the printed cut line (95 %: %2 px, mean %3 px), "
                                  "%4 % of the line cut")
                       .arg(m_maxDeviation, 0, 'f', 2)
                       .arg(m_percentile95Deviation, 0, 'f', 2)
                       .arg(m_meanDeviation, 0, 'f', 2)
                       .arg(m_coverage * 100, 0, 'f', 0);
    // 25 unseen and 75 measured points give 25 %. The sum cannot be 0 here, as m_unseenPoints is
    // not.
    if (m_unseenPoints > 0)
        text += QStringLiteral("; %1 % of the track runs over red of the picture that hides the line, unmeasured")
                    .arg(100.0 * m_unseenPoints / (m_unseenPoints + m_measuredPoints), 0, 'f', 0);
    return text;
}

QImage SimCutReport::trackPicture() const
{
    QImage picture(m_sheet.width() + 2 * margin, m_sheet.height() + 2 * margin, QImage::Format_RGB32);
    picture.fill(QColor(96, 96, 96));
    QPainter painter(&picture);
    painter.drawImage(margin, margin, m_sheet);
    // Moves the origin to the sheet's corner, so the strokes can be drawn in canvas coordinates as
    // they are.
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
