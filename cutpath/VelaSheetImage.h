#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class KAV_StickerCutPath;

// The picture work shared by printing, tracing, previews and calibration: placing an uploaded
// picture on the print canvas, adding the registration marks and the cut line, and the
// calibration sheet. Pure functions, safe on any thread. VelaPrinter forwards to them.
class VelaSheetImage
{
public:
    // Pictures announcing more pixels than this are not decoded at all.
    static constexpr qint64 maximumPixels = 100'000'000;

    static QSize printSize();
    // An empty margin fills the canvas (cropping the centre); otherwise the picture is fitted
    // inside the margin and placed below the registration marks.
    static QImage scaleImage(const QString& fileName, const QSize& size, const QSize& margin,
                             bool transparent);
    // Adds the registration marks, optionally the cut line, and turns the sheet by 180 degrees.
    // A negative cut-line width means: as the "stickerDrawCutPath" setting says.
    static QImage prepareImage(const QImage& image, const KAV_StickerCutPath& cutPath,
                               int cutLineWidth);
    static QImage createCalibrationImage(const QString& text);
    static bool hasTransparentPixel(const QImage& image);

private:
    static QImage decodePicture(const QString& fileName, const QSize& size, const QSize& margin,
                                QSize& original);
    static QImage fitCanvas(const QImage& image, const QSize& size, bool keepAlpha);
    static QImage blankCanvas(const QSize& size, bool keepAlpha);
    static void drawMarks(QImage& image);
    static void drawCutLine(QImage& image, const KAV_StickerCutPath& cutPath, int width);
};
