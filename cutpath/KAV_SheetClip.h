#pragma once

#include <QPainterPath>
#include <QRectF>

// Cut lines clipped to the sheet, before anything is measured or sampled along them: what lies
// beyond the sheet cannot be cut, and a curve drawn towards a far point would otherwise cost the
// knife steps of its whole length. A part inside is kept as drawn (curves stay curves); a subpath
// that leaves the sheet and comes back goes on as a new subpath where it comes back.
class KAV_SheetClip
{
public:
    explicit KAV_SheetClip(const QRectF& sheet);

    QPainterPath clipped(const QPainterPath& path);

private:
    struct Cubic
    {
        QPointF p0, p1, p2, p3;
    };

    void clipLine(const QPointF& from, const QPointF& to);
    void clipCubic(const Cubic& cubic, int depth);
    void startAt(const QPointF& point);
    bool holds(const QRectF& bounds) const;
    bool misses(const QRectF& bounds) const;

    QRectF m_sheet;
    QPainterPath m_clipped;
    // Whether the clipped path's last subpath is open and ends at m_end, so that the next kept
    // piece that starts there goes on with it.
    bool m_joined = false;
    QPointF m_end;
};
