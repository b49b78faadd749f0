#pragma once

#include <QImage>

// The image steps that widen a traced outline: an exponential blur and two tone curves. Each
// returns a new image and leaves its input alone.
class KAV_ImageFilters
{
public:
    // Radii of 4 and more blur a half-size copy with half the radius. With inner set, a band of
    // the radius along the edges keeps the unblurred pixels.
    static QImage blurImage(const QImage& image, double radius, bool quality, bool inner);
    // Each output pixel averages a 2 x 2 block; needs a 32-bit image of at least 2 x 2 pixels.
    static QImage halfScaled(const QImage& image);
    // Shifts red, green and blue by brightness percent of 255; alpha becomes opaque.
    static QImage changeBrightness(const QImage& image, int brightness);
    // Stretches red, green and blue about 127 by contrast percent; alpha becomes opaque.
    static QImage changeContrast(const QImage& image, int contrast);
    // The mask of QImage::createHeuristicMask(true), found in one flood fill instead of
    // repeated sweeps: cleared where the background colour of the corners reaches the border
    // through pixels of that colour, set everywhere else.
    static QImage heuristicMask(const QImage& image);

private:
    static void exponentialBlur(QImage& image, double radius, bool quality);
    static QImage mappedThroughTable(const QImage& image, const int* table);
    static QRgb cornerBackground(const QImage& image);
};
