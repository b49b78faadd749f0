#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Pictures and outlines the cut path tests trace and cut, drawn the same on every run.
namespace CutpathTestPictures {

// A 600 x 400 picture with a disc of radius 150 in its middle, antialiased.
QImage disc(const QColor& background, const QColor& motif);
// Blobs (ellipses and rectangles) of varied sizes and colours scattered over a picture of the
// printable area; the same seed draws the same picture.
QImage blobs(int count, quint32 seed, const QColor& background);

// SVG outlines on the print canvas with many subpaths: a grid of equal shapes, so that many
// candidates lie equally near and point the same way, and open strokes in a handful of directions
// on a coarse grid.
QByteArray squareGridSvg(int columns, int rows);
QByteArray circleGridSvg(int columns, int rows);
QByteArray strokesSvg(int count, quint32 seed);

} // namespace CutpathTestPictures
