#pragma once

#include "SimDragKnife.h"
#include "SimPrintedCutLine.h"
#include "SimSheetPlacement.h"

#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QVector>

// What the knife did to one sheet, measured against the cut line printed on it: the thin red
// dotted line of the sheet picture (red areas of the picture are no part of it). The first
// knife-down stroke of a sheet is the nose cut along the marks and the strokes above the printed
// area orient the blade; neither is part of the sticker.
class SimCutReport
{
public:
    static constexpr double tolerancePixels = 6.0;

    SimCutReport(const QImage& sheet, const SimSheetPlacement& placement, const QVector<SimDragKnife::Stroke>& strokes);

    // False when no cut line was printed on the sheet: then there is nothing to measure against
    // and the deviations are -1.
    bool hasCutLine() const { return !m_line.isEmpty(); }
    double maxDeviation() const { return m_maxDeviation; }
    double percentile95Deviation() const { return m_percentile95Deviation; }
    double meanDeviation() const { return m_meanDeviation; }
    int measuredPoints() const { return m_measuredPoints; }
    // Points of the track over red of the picture that may hide the line: not measured.
    int unseenPoints() const { return m_unseenPoints; }
    int cutLinePixels() const { return m_line.dotPixels(); }
    // Fraction of the printed cut line that has the blade within the tolerance.
    double lineCoverage() const { return m_coverage; }

    QJsonObject toJson() const;
    // One line for a person: the figures, or why there are none.
    QString summary() const;
    // The sheet with the knife's track over it: blade while down, holder while up.
    QImage trackPicture() const;

private:
    struct CanvasStroke
    {
        bool down = false;
        bool measured = false;
        QVector<QPointF> points;
    };

    void classifyStrokes(const QVector<SimDragKnife::Stroke>& strokes);
    void measure();
    void measureCoverage(const SimPointGrid& blade);

    QImage m_sheet;
    SimSheetPlacement m_placement;
    SimPrintedCutLine m_line;
    QVector<CanvasStroke> m_strokes;
    double m_maxDeviation = -1;
    double m_percentile95Deviation = -1;
    double m_meanDeviation = -1;
    int m_measuredPoints = 0;
    int m_unseenPoints = 0;
    double m_coverage = 0;
    int m_noseStrokes = 0;
    int m_adjustStrokes = 0;
};
