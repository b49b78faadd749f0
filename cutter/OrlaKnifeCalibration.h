#pragma once

#include <QLine>
#include <QList>
#include <QPoint>
#include <QRect>

// The knife calibration on the calibration sheet: the knife cuts a square moved by the expected
// knife offset from where the sensor will look for it; the sensor then finds the square's four
// sides, and how far they lie from where the knife meant to cut them is the knife offset.
class OrlaKnifeCalibration
{
public:
    static constexpr int side = 1016; // steps, 1 inch
    static constexpr int searchReach = 2032;
    static constexpr int searchSpread = 254;
    static const QPoint cutShift; // (680, -320): the usual knife offset, negated

    // noseWidth and noseHeight in print pixels.
    OrlaKnifeCalibration(int noseWidth, int noseHeight);

    // The square as the sensor looks for it, and as the knife cuts it.
    QRect searchSquare() const;
    QRect cutSquare() const;
    // The outline the knife cuts: the first point is reached with the knife up, the others down.
    QList<QPoint> cutOutline() const;
    // The eight search lines, toward the left, right, top and bottom side in pairs; each is
    // searched twice in a row.
    QList<QLine> searchLines() const;

    struct Result
    {
        int knifeX;
        int knifeY;
        // The move that brings the pen from the old knife offset's origin to the new one's.
        int offsetX;
        int offsetY;
    };
    // found: the 16 points, oldX and oldY the knife offset the sheet was placed with.
    Result evaluate(const QList<QPoint>& found, int oldX, int oldY) const;

private:
    QRect m_square;
};
