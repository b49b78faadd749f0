#pragma once

#include <QLine>
#include <QPoint>
#include <QString>

// Where the Orla driver looks for a sheet's registration marks, and what the marks found say:
// the sheet's angle and where its print origin lies for the knife. The mark corner around the
// nose field gives the origin; three marks along the top give the angle. Positions are in cutter
// steps from the origin the sensor found; the nose's sizes and the print width in print pixels.
class OrlaMarkGeometry
{
public:
    // Cutter steps per print pixel: 40 steps per millimetre at 300 pixels per inch.
    static constexpr double stepsPerPixel = 40 * 25.4 / 300;
    // round(...) of the protocol: to the nearest integer, halves upward.
    static double roundHalfUp(double value);

    struct Nose
    {
        int width = 0;
        int height = 0;
        int strength = 0;
        int topWidth = 0;
    };

    OrlaMarkGeometry(const Nose& nose, int printWidth);

    // The origin's x search runs from 0 to here, along the row the y search found.
    int originSearchEndX() const;
    // The x of the search for top mark 1, 2 or 3, and the y the first two start at. The third
    // starts where the slope of the first two says the mark lies (mark1 and mark2: the y found).
    int topSearchX(int mark) const;
    int topSearchY() const;
    int thirdSearchY(int mark1, int mark2) const;
    // The sheet's angle in degrees from the y of the two outer top marks, over the distance
    // their searches lay apart.
    double angle(int mark1, int mark3) const;
    // Where the pen goes to stand at the print origin: the nose's width and height away from the
    // corner found, turned with the sheet; knife is the knife offset, in the cutter's own axes.
    QPoint paperOffset(double angleDegrees, const QPoint& knife) const;
    // The three top marks found (the y of each search) as "x1,y1,x2,y2,x3,y3" in steps, and the
    // residual of their fit: the middle one's distance in pixels from the line through the others.
    QString topMarksText(int mark1, int mark2, int mark3) const;
    double topMarksResidualPixels(int mark1, int mark2, int mark3) const;
    // The drift test's search along y or x, from beside the sheet's corner towards it: the mark
    // lies where the origin search found it (paperOffset away), unless the sheet has moved since.
    static QLine driftSearch(const QPoint& paperOffset, bool alongY);

private:
    Nose m_nose;
    int m_printWidth;
};
