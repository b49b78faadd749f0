/*
 * Places a picture on the print canvas and makes from it the sheet to print, the preview and a
 * calibration sheet. placePicture decodes and scales once, and canvasImage lays the result on a
 * blank canvas. From there prepareImage adds the marks and the cut line and turns the sheet, while
 * createPreview shrinks the canvas and clips it to the cut path. An empty margin means that the
 * picture fills the canvas and is cropped; otherwise it is fitted inside the margin.
 */
#include "VelaSheetImage.h"

#include "KAV_StickerCutPath.h"
#include "VelaCutpathLog.h"
#include "VelaPictureReader.h"
#include "VelaSettings.h"

#include <QPainter>
#include <QPen>
#include <QRect>
#include <QtGlobal>

namespace {

// clipToCutPath derives its scale from these two values, so cut paths have to be in pixels of this
// same canvas.
constexpr int canvasWidth = 1844;
constexpr int canvasHeight = 1240;

// The size the picture is scaled to on the canvas, decided from its announced size.
QSize placedSize(const QSize& original, const QSize& size, const QSize& margin)
{
    // Covers the whole canvas and leaves the excess to be cropped: 4000x3000 on 1844x1240 becomes
    // 1844x1383.
    if (margin.isEmpty())
        return original.scaled(size, Qt::KeepAspectRatioByExpanding);
    // A picture exactly as wide as the canvas keeps its size, and the margin is not applied.
    if (original.width() == size.width())
        return original;
    // A margin of 50 on 1844x1240 leaves 1744x1140, into which 4000x3000 fits as 1520x1140.
    const QSize inner(size.width() - 2 * margin.width(), size.height() - 2 * margin.height());
    return original.scaled(inner, Qt::KeepAspectRatio);
}

// The most a decoder that shrinks while decoding (VelaPictureReader::decodesReduced) may shrink
// the picture by, so that it stays at least as large as needed.
int reductionFactor(const QSize& original, const QSize& placed)
{
    if (placed.isEmpty())
        return 1;
    // Tries the strongest reduction first, and both sides must stay large enough. For 4000x3000
    // placed at 1520x1140, 8 and 4 leave too little, and 2 leaves 2000x1500.
    for (int factor = 8; factor > 1; factor /= 2) {
        if (original.width() / factor >= placed.width() && original.height() / factor >= placed.height())
            return factor;
    }
    return 1;
}

QImage scaledTo(const QImage& image, const QSize& size)
{
    if (size.isEmpty())
        return QImage();
    const QSize target(qMax(size.width(), 1), qMax(size.height(), 1));
    if (image.size() == target)
        return image;
    // The aspect ratio is already settled in the target size, so it is met exactly here.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The one-pixel pen extends the filled rectangle to the right and below, so width + 1 by height +
// 1 pixels are covered. drawMarks relies on this for the thickness of its lines.
void paintMark(QPainter& painter, const QColor& colour, int x, int y, int width, int height)
{
    painter.setPen(QPen(colour, 1));
    painter.setBrush(colour);
    painter.drawRect(x, y, width, height);
}

// The cut line as the sheet and the preview show it: red dots.
QPen cutLinePen(int width)
{
    return QPen(QBrush(Qt::red), width, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
}

// QPainter cannot paint on Indexed8, and mono formats have no room for the red line, so these are
// converted. Otherwise a deep copy keeps the drawing out of the caller's image.
QImage paintable(const QImage& image)
{
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB
        || image.format() == QImage::Format_Indexed8)
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return image.copy();
}

} // namespace

QSize VelaSheetImage::printSize()
{
    return QSize(canvasWidth, canvasHeight);
}

QImage VelaSheetImage::scaleImage(const QString& fileName, const QSize& size, const QSize& margin, bool transparent)
{
    return canvasImage(placePicture(fileName, size, margin), transparent);
}

VelaPlacedPicture VelaSheetImage::placePicture(const QString& fileName, const QSize& size, const QSize& margin)
{
    VelaPlacedPicture picture;
    picture.fileName = fileName;
    picture.canvasSize = size;
    picture.margin = margin;
    QSize original;
    QImage image = decodePicture(fileName, size, margin, original);
    qCDebug(velaCutpath, "VelaPrinter::scaleImage(%dx%d)", original.width(), original.height());
    // The picture returned here still has decoded false, which canvasImage answers with a null
    // image.
    if (image.isNull() || original.isEmpty())
        return picture;

    picture.decoded = true;
    // Tested before scaling and cropping, so a transparent pixel counts even if it ends up outside
    // the canvas.
    picture.hasTransparentPixel = hasTransparentPixel(image);
    // The target comes from the full size, not from that of the decoded image, which may already
    // be reduced.
    image = scaledTo(image, placedSize(original, size, margin));
    // Crops evenly around the centre: of 1383 rows on a canvas of 1240, the copy starts at row 71.
    if (margin.isEmpty())
        image = image.copy((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(),
                           size.height());
    picture.image = image;
    return picture;
}

QImage VelaSheetImage::canvasImage(const VelaPlacedPicture& picture, bool transparent)
{
    if (!picture.decoded)
        return QImage();
    const bool keepAlpha = transparent && picture.hasTransparentPixel;
    const QSize& size = picture.canvasSize;
    // A picture as wide as the canvas starts at the very top; a narrower one goes through
    // fitCanvas, which leaves room for the nose where it can. A decoded picture whose scaled size
    // is empty yields a blank canvas.
    if (picture.image.width() == size.width()) {
        QImage canvas = blankCanvas(size, keepAlpha);
        QPainter painter(&canvas);
        painter.drawImage((size.width() - picture.image.width()) / 2, 0, picture.image);
        return canvas;
    }
    return fitCanvas(picture.image, size, keepAlpha);
}

// Decodes the picture upright, a JPEG at a reduced scale when it is far larger than needed;
// original is the size the picture has in full, upright. The header's size is checked before anything is
// decoded, so a small file cannot claim gigabytes.
QImage VelaSheetImage::decodePicture(const QString& fileName, const QSize& size, const QSize& margin, QSize& original)
{
    VelaPictureReader reader(fileName);
    original = reader.size();
    // The product is formed in 64 bits, since 50000x50000 would already overflow an int.
    if (original.isValid() && qint64(original.width()) * original.height() > maximumPixels) {
        qCWarning(velaCutpath,
                  "VelaPrinter::scaleImage('%s') refused: a picture of %dx%d pixels is more than "
                  "%lld pixels",
                  qPrintable(fileName), original.width(), original.height(), maximumPixels);
        return QImage();
    }
    int reduction = 1;
    if (original.isValid() && !original.isEmpty() && reader.decodesReduced())
        reduction = reductionFactor(original, placedSize(original, size, margin));
    const QImage image = reader.read(reduction);
    // Without a readable header the decoded image supplies the size. After a failed decode the
    // size becomes empty, which stops placePicture.
    if (!original.isValid() || image.isNull())
        original = image.size();
    return image;
}

QImage VelaSheetImage::fitCanvas(const QImage& image, const QSize& size, bool keepAlpha)
{
    VelaSettings* settings = VelaSettings::instance();
    const int noseBottom = settings->stickerNoseHeight() + settings->stickerNoseStrength();
    // The picture starts below the nose unless it would then run off the bottom. If nose height
    // and strength add up to 110 on a canvas of 1240, a picture 1130 high starts at 110 and one
    // 1131 high at 0.
    const int y = image.height() > size.height() - noseBottom ? 0 : noseBottom;

    QImage canvas = blankCanvas(size, keepAlpha);
    {
        QPainter painter(&canvas);
        painter.drawImage((size.width() - image.width()) / 2, y, image);
    }
    qCDebug(velaCutpath, "VelaPrinter::scaleImage(%dx%d) done", image.width(), image.height());
    return canvas;
}

QImage VelaSheetImage::blankCanvas(const QSize& size, bool keepAlpha)
{
    QImage canvas(size, keepAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the fill is needed before a picture covers only
    // part of it.
    canvas.fill(keepAlpha ? Qt::transparent : Qt::white);
    return canvas;
}

QImage VelaSheetImage::prepareImage(const QImage& source, const KAV_StickerCutPath& cutPath, int cutLineWidth)
{
    qCDebug(velaCutpath, "VelaPrinter::prepareImage(%dx%d)", source.width(), source.height());
    if (source.width() == 0 || source.height() == 0)
        return QImage();
    QImage image = paintable(source);
    drawMarks(image);
    // A negative width leaves the choice to the settings; zero draws no line.
    if (cutLineWidth < 0)
        cutLineWidth = VelaSettings::instance()->stickerDrawCutPath() ? 1 : 0;
    if (cutLineWidth > 0)
        drawCutLine(image, cutPath, cutLineWidth);
    // Mirroring both ways turns the sheet by 180 degrees. It comes last because the marks and the
    // cut path are given in upright coordinates.
    return image.mirrored(true, true);
}

// Draws the nose in the top left corner and the bars along the top edge. The order matters: white
// quiet zones first, then the black shapes, then white over parts of the black to leave lines of
// the wanted thickness.
void VelaSheetImage::drawMarks(QImage& image)
{
    VelaSettings* settings = VelaSettings::instance();
    const int noseWidth = settings->stickerNoseWidth();
    const int noseHeight = settings->stickerNoseHeight();
    const int strength = settings->stickerNoseStrength();
    const int topWidth = settings->stickerNoseTopWidth();
    const int middle = settings->stickerNoseMiddle();
    const int width = image.width();

    QPainter painter(&image);
    // A dark picture under a mark would hide its edge from the cutter's sensor.
    painter.fillRect(0, 0, noseWidth + strength + markQuietZone, noseHeight + strength + markQuietZone, Qt::white);
    for (const int x : {noseWidth, (width - topWidth) / 2, width - topWidth}) {
        // The middle bar gets its quiet zone only when the settings ask for that bar, so the
        // picture is not blanked for nothing.
        if (x != (width - topWidth) / 2 || middle != 0)
            painter.fillRect(x - markQuietZone, 0, topWidth + 2 * markQuietZone,
                             markTopMargin + strength + markQuietZone, Qt::white);
    }
    // This solid block becomes an angle once the white block below covers its inside. With
    // noseWidth 100 and strength 10, black fills columns 0 to 110 and white 0 to 100, which leaves
    // 10 black columns.
    paintMark(painter, Qt::black, 0, 0, noseWidth + strength, noseHeight + strength);
    paintMark(painter, Qt::black, noseWidth, markTopMargin, topWidth, strength);
    if (middle != 0)
        paintMark(painter, Qt::black, (width - topWidth) / 2, markTopMargin, topWidth, strength);
    paintMark(painter, Qt::black, width - topWidth, markTopMargin, topWidth, strength);
    paintMark(painter, Qt::white, 0, 0, noseWidth, noseHeight);
    // Clears the top margin over the full width, including the upper end of the nose and the first
    // row of the bars. Drawn before the bars, it would leave them one row too thick.
    paintMark(painter, Qt::white, 0, 0, width, markTopMargin);
}

void VelaSheetImage::drawCutLine(QImage& image, const KAV_StickerCutPath& cutPath, int width)
{
    QPainter painter(&image);
    painter.setPen(cutLinePen(width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cutPath.painterPath());
}

QImage VelaSheetImage::createCalibrationImage(const QString& text)
{
    QImage image(printSize(), QImage::Format_RGB32);
    image.fill(Qt::white);
    qCDebug(velaCutpath, "VelaPrinter::createCalibrationImage(%dx%d)", image.width(), image.height());
    {
        QPainter painter(&image);
        // Three nested squares, each inset by 20 pixels, leave a red and a black frame 20 pixels
        // wide around a white field of 1000. The left edge at 382 centres the outer square: (1844
        // - 1080) / 2.
        painter.fillRect(QRect(382, 10, 1080, 1080), QColor(255, 0, 0));
        painter.fillRect(QRect(402, 30, 1040, 1040), Qt::black);
        painter.fillRect(QRect(422, 50, 1000, 1000), Qt::white);
        QFont font = painter.font();
        font.setPixelSize(48);
        painter.setFont(font);
        painter.drawText(QRect(382, 1100, 1080, 100), Qt::AlignCenter, text);
    }
    // The sheet gets the same marks and the same turn as a printed picture, but no cut line.
    return prepareImage(image, KAV_StickerCutPath(), 0);
}

bool VelaSheetImage::hasTransparentPixel(const QImage& image)
{
    if (image.isNull() || !image.hasAlphaChannel())
        return false;
    // Both formats keep alpha in the same bits, and premultiplying changes only the colours, so
    // neither needs a conversion.
    const QImage argb = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return true;
        }
    }
    return false;
}

QSize VelaSheetImage::pictureMargin(const QString& cutMode)
{
    // The null size counts as an empty margin, so with an .svg cut mode the picture fills the
    // canvas.
    return cutMode.endsWith(QLatin1String(".svg")) ? QSize() : QSize(50, 50);
}

// The log line keeps the name that callers of the preview know.
QImage VelaSheetImage::createPreview(const QString& imageFile, const QString& cutFile, const QString& cutMode,
                                     int cutIncrease, const QSize& previewSize)
{
    qCDebug(velaCutpath, "CutterQueue::createPreview('%s','%s','%s',%d)", qPrintable(imageFile), qPrintable(cutFile),
            qPrintable(cutMode), cutIncrease);
    // The picture is decoded and placed once, and both the cut path and the preview use that
    // result.
    const VelaPlacedPicture picture = placePicture(imageFile, printSize(), pictureMargin(cutMode));
    return createPreview(picture, KAV_StickerCutPath(cutFile, cutMode, cutIncrease, picture), previewSize);
}

QImage VelaSheetImage::createPreview(const VelaPlacedPicture& picture, const KAV_StickerCutPath& cutPath,
                                     const QSize& previewSize)
{
    const QImage sheet = canvasImage(picture, false);
    if (sheet.isNull())
        return sheet;
    // The result can be smaller than asked on one side: 1844x1240 into 922x700 gives 922x620.
    const QImage image = sheet.scaled(previewSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    // Without a cut path the whole reduced sheet is the preview, with no outline.
    if (cutPath.isEmpty() || image.isNull())
        return image;
    return clipToCutPath(image, cutPath);
}

// The cut path is in sheet pixels; the painter scales it onto the smaller image.
QImage VelaSheetImage::clipToCutPath(const QImage& image, const KAV_StickerCutPath& cutPath)
{
    QImage preview(image.size(), QImage::Format_ARGB32);
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    // For an image 922 wide the scale is 0.5, so a cut point at x 1000 lands at 500.
    const qreal scaleX = qreal(image.width()) / canvasWidth;
    const qreal scaleY = qreal(image.height()) / canvasHeight;
    painter.scale(scaleX, scaleY);
    painter.save();
    // The clip is set while the sheet scale is active and keeps its place when the scale is undone
    // next. The image, already at preview size, is then drawn pixel for pixel.
    painter.setClipPath(cutPath.painterPath(), Qt::ReplaceClip);
    painter.scale(1 / scaleX, 1 / scaleY);
    painter.drawImage(0, 0, image);
    // Brings back the sheet scale and lifts the clip, which would otherwise cut away the outer
    // half of the outline.
    painter.restore();

    QPen pen = cutLinePen(1);
    // A cosmetic pen ignores the painter's scale, so the dots stay one pixel wide at any preview
    // size.
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cutPath.painterPath());
    painter.end();
    return preview;
}
