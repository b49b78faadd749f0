#pragma once

#include "CutpathSettings.h"

#include <QHash>
#include <QPainterPath>
#include <QPointF>
#include <QVector>

#include <optional>

// One subpath to cut, starting with its only move. Lengths and the closed flag are computed
// when first needed and kept.
class PathItem
{
public:
    PathItem(const QPainterPath& path, const CutpathSettings& settings);

    const QPainterPath& path() const;
    int elementCount() const;
    QPainterPath::ElementType elementType(int element) const;
    bool startsCubic(int element) const;

    // Length of the path up to and including the element; a cubic counts whole at all three of
    // its elements.
    double lengthAt(int element) const;
    double totalLength() const;
    // The point at a length along the path, clamped to its ends.
    QPointF pointAtLength(double length) const;
    QPointF startPoint() const;
    QPointF endPoint() const;

    bool isClosed() const;
    // Closed curves are cut a little past their start instead of running out.
    bool isOvercut() const;
    double incomingAngle(int element) const;
    double outgoingAngle(int element) const;
    double startDirection() const;
    double endAngle() const;
    bool isCorner(int element) const;

private:
    const QVector<double>& lengths() const;
    int segmentAt(double length) const;
    QPointF pointInSegment(int segment, double length) const;
    double lengthAtCorner(int element) const;

    QPainterPath m_path;
    CutpathSettings m_settings;
    mutable QVector<double> m_lengths;
    mutable std::optional<bool> m_closed;
    // Points on curves cost a search along the curve each; the same lengths are asked for again
    // and again (a corner's tangents, the start direction, the end angle).
    mutable QHash<double, QPointF> m_curvePoints;
};
