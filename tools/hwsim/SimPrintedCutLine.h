#pragma once

#include "SimPointGrid.h"
#include "SimSummedArea.h"

#include <QImage>
#include <QPointF>
#include <QVector>

// The cut line printed on a sheet, as the simulator can know it: from the picture alone. The
// service draws it thin and dotted in pure red, single pixels about three pixels apart along the
// path, so its dots are told from the picture's reds by their colour and their isolation, and
// only chains of dots count. Where pure red parts of the picture hide the line, it is bridged
// between the visible ends along their directions, up to a length.
class SimPrintedCutLine
{
public:
    explicit SimPrintedCutLine(const QImage& sheet);

    // True when no cut line was printed.
    bool isEmpty() const { return m_samples.isEmpty(); }
    // Red pixels of the visible line.
    int dotPixels() const { return m_dotPixels; }
    // Hidden parts of the line, bridged between their visible ends.
    int bridges() const { return m_bridges; }
    // Points along the line, about a quarter pixel apart, bridges included.
    const SimPointGrid& samples() const { return m_samples; }
    // Distance from point to the line; limit when the line is farther.
    double distance(const QPointF& point, double limit) const;
    // True where pixels of the picture as red as the line lie close enough to hide it.
    bool mayBeHidden(const QPointF& point) const;

private:
    struct Dot
    {
        QPointF centre;
        int pixels = 0;
        QVector<int> neighbours;
    };
    // The last dot of a visible part and the direction the line leaves it in.
    struct End
    {
        QPointF at;
        QPointF direction;
    };

    void findDots(const QImage& sheet);
    // Takes the dot pixels of the mask, which it clears.
    void collectDots(QVector<char>& dotPixel, int width, int height);
    void linkDots();
    void keepChains();
    void bridgeHiddenParts();
    bool outwardDirection(int end, QPointF& direction) const;
    bool hiddenCurve(const End& from, const End& to, double length, QVector<QPointF>& curve) const;
    void addSegment(const QPointF& from, const QPointF& to);

    // The picture's pixels as red as the line, for telling where the line may be hidden.
    SimSummedArea m_areaRed;
    QVector<Dot> m_dots;
    SimPointGrid m_samples;
    int m_dotPixels = 0;
    int m_bridges = 0;
};
