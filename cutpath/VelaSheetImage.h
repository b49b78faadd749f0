#pragma once

#include "VelaPlacedPicture.h"

#include <QImage>
#include <QSize>
#include <QString>

class KAV_StickerCutPath;

// The sheet rendering shared by printing, tracing, previews and calibration: placing an uploaded
// picture on the print canvas, adding the registration marks and the cut line, the calibration
// sheet and the preview. Pure functions, safe on any thread. VelaPrinter and
// CutterQueue::createPreview forward to them.
class VelaSheetImage
{
public:
    // Pictures announcing more pixels than this are not decoded at all.
    static constexpr qint64 maximumPixels = 100'000'000;
    // The registration marks' bars along the top begin this many pixels below the sheet's edge.
    static constexpr int markTopMargin = 8;
    // White printed around every registration mark (2 mm), so that no picture can hide one from
    // the mark sensor of either cutter; the marks and the cut stay where they are.
    static constexpr int markQuietZone = 24;

    static QSize printSize();
    // An empty margin fills the canvas (cropping the centre); otherwise the picture is fitted
    // inside the margin and placed below the registration marks. The same as canvasImage() of
    // placePicture().
    static QImage scaleImage(const QString& fileName, const QSize& size, const QSize& margin, bool transparent);
    // Decodes the picture upright as VelaPictureReader reads it (a JPEG at a reduced scale when it
    // is far larger than needed) and
    // scales it for its place on the canvas, once for every canvas made from it.
    static VelaPlacedPicture placePicture(const QString& fileName, const QSize& size, const QSize& margin);
    // The canvas with the picture on it: transparent around it when transparent is asked for and
    // the picture has transparent pixels, otherwise white; null when the picture was not decoded.
    static QImage canvasImage(const VelaPlacedPicture& picture, bool transparent);
    // Adds the registration marks, optionally the cut line, and turns the sheet by 180 degrees.
    // A negative cut-line width means: as the "stickerDrawCutPath" setting says.
    static QImage prepareImage(const QImage& image, const KAV_StickerCutPath& cutPath, int cutLineWidth);
    static QImage createCalibrationImage(const QString& text);
    static bool hasTransparentPixel(const QImage& image);

    // The margin scaleImage keeps around the picture: none under an SVG outline, which the
    // picture then fills, and 50 x 50 pixels around a cut traced from the picture.
    static QSize pictureMargin(const QString& cutMode);
    // The sheet's picture scaled to fit previewSize, clipped to the sheet's cut path and with the
    // cut line dotted in red, transparent outside the cut; the scaled picture alone when the cut
    // path is empty. Neither marks nor anything else of the printed sheet are shown. The picture
    // is decoded once, also when the cut is traced from it.
    static QImage createPreview(const QString& imageFile, const QString& cutFile, const QString& cutMode,
                                int cutIncrease, const QSize& previewSize);
    // The same from the sheet's picture (placed with pictureMargin) and its cut path.
    static QImage createPreview(const VelaPlacedPicture& picture, const KAV_StickerCutPath& cutPath,
                                const QSize& previewSize);

private:
    static QImage decodePicture(const QString& fileName, const QSize& size, const QSize& margin, QSize& original);
    static QImage fitCanvas(const QImage& image, const QSize& size, bool keepAlpha);
    static QImage blankCanvas(const QSize& size, bool keepAlpha);
    static void drawMarks(QImage& image);
    static void drawCutLine(QImage& image, const KAV_StickerCutPath& cutPath, int width);
    static QImage clipToCutPath(const QImage& image, const KAV_StickerCutPath& cutPath);
};
