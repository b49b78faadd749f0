#pragma once

#include <QImage>
#include <QPointF>

// Finds the printed registration marks on a sheet, the way the cutter's optical sensor sees
// them: the L-shaped corner around the white top-left field and the two bars along the top edge.
// Positions are canvas pixels of the sheet turned the way the cutter holds it.
class SimRegistrationMarks
{
public:
    // False when the picture does not show the marks where the cutter looks for them.
    bool find(const QImage& sheet);

    // Inner edges of the corner: the first dark column of its vertical bar, the first dark row
    // of its horizontal bar.
    QPointF cornerEdge() const { return m_cornerEdge; }
    // Thickness of the corner's vertical and horizontal bars.
    QPointF cornerBarWidths() const { return m_cornerBarWidths; }
    // Middle points of the top bars, left and right.
    QPointF leftBar() const { return m_leftBar; }
    QPointF rightBar() const { return m_rightBar; }

private:
    QPointF m_cornerEdge;
    QPointF m_cornerBarWidths;
    QPointF m_leftBar;
    QPointF m_rightBar;
};
