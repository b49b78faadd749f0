#pragma once

#include "CutPoint.h"
#include "CutpathSettings.h"
#include "PathItem.h"

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QStringList>
#include <QVector>

#include <vector>

// Turns a sheet's cut path into drag-knife moves: subpaths ordered for little travel and
// turning, the blade turned in the margin strip before it enters the material, curves sampled
// with the knife offset, corners swung at reduced force, closed curves overcut, open ends run
// out. Lives for one sheet, so the used spots of the margin strip are remembered across its
// subpaths.
class KAV_CutpathOptimizer
{
public:
    KAV_CutpathOptimizer(const QList<QPainterPath>& paths, const CutpathSettings& settings);

    QList<CutPoint> getPoints();
    QStringList toCommands(const QList<CutPoint>& points) const;
    // How many commands toCommands(getPoints()) gives at most, found without sampling the curves:
    // a little more than it gives when the knife need not turn before a subpath.
    qint64 commandCount() const;

    const CutpathSettings& settings() const;
    std::vector<PathItem> splitSubpaths(const QPainterPath& path) const;
    PathItem straightened(const PathItem& item) const;
    std::vector<PathItem> orderPaths(const std::vector<PathItem>& items) const;
    QList<CutPoint> plainStart(const PathItem& item) const;
    QList<CutPoint> knifeOrientation(const PathItem& item);
    QList<CutPoint> cutPoints(const PathItem& item) const;

private:
    struct AdjustSpot
    {
        QPointF point;
        bool used = false;
    };

    void logSettings() const;
    std::vector<PathItem> cuttableItems() const;
    std::vector<QList<CutPoint>> cutPointsOfEach(const std::vector<PathItem>& items) const;
    QPointF takeAdjustSpot(const QPointF& start);
    qint64 cutPointCount(const PathItem& item) const;
    int cubicSampleCount(const PathItem& item, int element) const;
    void appendCubicSamples(const PathItem& item, int element, QList<CutPoint>& points) const;
    void appendCornerSwing(const PathItem& item, int element, QList<CutPoint>& points) const;
    void appendEnd(const PathItem& item, QList<CutPoint>& points) const;

    QList<QPainterPath> m_paths;
    CutpathSettings m_settings;
    QVector<AdjustSpot> m_adjustSpots;
};
