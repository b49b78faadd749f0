#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// A picture decoded and scaled once to its place on the print canvas, from which the printed
// sheet, the traced cut path and the preview are all made (VelaSheetImage::placePicture).
struct VelaPlacedPicture
{
    QString fileName;
    QSize canvasSize;
    QSize margin;
    // Scaled to its size on the canvas, and cropped to the canvas when it fills it; null when
    // the scaled size is empty.
    QImage image;
    // Whether the file could be decoded at all.
    bool decoded = false;
    // Whether the picture in full had a pixel that is not opaque.
    bool hasTransparentPixel = false;
};
