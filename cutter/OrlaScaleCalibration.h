#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSizeF>

#include <array>

// The scale measurement on the calibration sheet. The cutter's mark sensor crosses each side of a
// printed rectangle of known size from both directions near its corners; the middles of the bars
// give the corners, their distances the scale the cutter actually moves at.
class OrlaScaleCalibration
{
public:
    static constexpr int searchCount = 16;
    // Print pixels searched on either side of a bar.
    static constexpr int searchLength = 24;
    // Directions of a search: along x forwards and backwards, along y forwards and backwards.
    enum Direction { AlongX = 1, AlongXBack = 2, AlongY = 32, AlongYBack = 64 };

    // The printed rectangle, in print pixels: about 120 x 90 mm.
    static QRect rectangle();

    struct Search
    {
        QPoint pixel;
        int direction;
    };
    // The search of the calibration plan with this number; each is searched twice in a row.
    static Search search(int number);
    // The line in cutter steps along which the sensor looks for the edge at pixel: length pixels
    // to either side in direction, turned by the sheet's angle about its origin and moved by the
    // knife offset. False, and nothing to search, for an unknown direction.
    static bool searchLine(const QPoint& pixel, int direction, int length, const QPoint& knife, double angleDegrees,
                           QPoint& from, QPoint& to);
    // The same for the search of the plan with this number.
    static bool searchLine(int number, const QPoint& knife, double angleDegrees, QPoint& from, QPoint& to);

    // points: the 32 results (x, y) in steps, in the order of the searches; angleDegrees: the
    // sheet's angle, which the corners are turned back by.
    OrlaScaleCalibration(const QList<QPoint>& points, double angleDegrees);
    // The corners in the sheet's axes: top left, top right, bottom right, bottom left.
    explicit OrlaScaleCalibration(const std::array<QPointF, 4>& corners);

    // Top left, top right, bottom right, bottom left, in steps.
    QPointF corner(int number) const;
    // The rectangle's expected size in steps.
    static QSizeF expectedSize();
    QSizeF measuredSize() const;
    QSizeF factor() const;
    // Measured steps per inch.
    QSizeF resolution() const;
    // The scale that makes the cutter move true: width (x), height (y).
    QPoint fix() const;
    void log() const;

private:
    double deviationTop() const;
    double deviationBottom() const;
    double deviationLeft() const;
    double deviationRight() const;

    std::array<QPointF, 4> m_corners;
};
