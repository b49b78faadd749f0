/*
 * Blurs, tone-changes and masks images by reading and writing their 32-bit pixels directly. The
 * blur runs a one-dimensional recursive filter along rows and then along columns; for a large
 * radius it works on a half-size copy that is drawn back at full size. Brightness and contrast
 * differ only in the 256-entry table they fill, which one shared loop applies. The mask floods
 * inwards from the image border over pixels that match a background colour chosen from the four
 * corners. Nothing is kept between calls.
 */
#include "KAV_ImageFilters.h"

#include <QPainter>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One step of the exponential filter on the four channels of a pixel; z carries the state.
inline void blurStep(quint32& pixel, qint64 z[4], qint64 alpha)
{
    // z holds each channel in fixed point with 22 fraction bits: 10 from the shift of value and 12
    // from alpha, which counts in 4096ths. A step moves z towards the pixel by that share of the
    // difference, so with alpha 2048 a value of 200 met at state 0 is written back as 100.
    quint32 result = 0;
    for (int channel = 0; channel < 4; ++channel) {
        const int shift = 24 - 8 * channel;
        const qint64 value = (pixel >> shift) & 0xff;
        z[channel] += alpha * ((value << 10) - (z[channel] >> 12));
        result |= quint32((z[channel] >> 22) & 0xff) << shift;
    }
    pixel = result;
}

// Runs the filter forward over count pixels spaced stride apart, then back from the one
// before the last.
void blurLine(quint32* first, int count, int stride, qint64 alpha)
{
    // The state starts at zero, so the first pixels of a line are pulled towards zero in all four
    // channels. It carries over into the backward run, which spreads colour the other way and
    // starts one pixel early because the last one has just been filtered. A single pixel gets no
    // backward run.
    qint64 z[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i)
        blurStep(first[qptrdiff(i) * stride], z, alpha);
    for (int i = count - 2; i >= 0; --i)
        blurStep(first[qptrdiff(i) * stride], z, alpha);
}

inline quint32 average(quint32 p, quint32 q)
{
    // Averages all four bytes at once, rounding down: the shared bits plus half of the differing
    // ones. The mask drops the bit that the shift pushes in from the neighbouring channel, so 0xff
    // and 0x00 give 127 without touching the byte beside them.
    return (((p ^ q) >> 1) & 0x7f7f7f7fu) + (p & q);
}

// Alpha is masked off, so pixels that differ only in transparency count as the same colour. The
// image must have 32 bits per pixel.
inline QRgb colourAt(const QImage& image, int x, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x] & 0x00ffffff;
}

int clampedChannel(int value)
{
    return std::clamp(value, 0, 255);
}

} // namespace

QImage KAV_ImageFilters::blurImage(const QImage& image, double radius, bool quality, bool inner)
{
    if (radius == 0)
        return image;
    QImage work = image;
    // The filter treats the four bytes alike, so colour must be premultiplied; otherwise the
    // colour stored in transparent pixels would bleed into visible ones.
    if (work.format() != QImage::Format_ARGB32_Premultiplied && work.format() != QImage::Format_RGB32)
        work = work.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    int scale = 1;
    // Below 2 x 2 pixels the halved image would have no rows or columns, so such images are
    // blurred at full size whatever the radius.
    if (radius >= 4 && work.width() >= 2 && work.height() >= 2) {
        work = halfScaled(work);
        scale = 2;
        radius /= 2;
    }
    exponentialBlur(work, radius, quality);

    if (scale == 2) {
        QImage restored(image.size(), QImage::Format_ARGB32);
        restored.fill(Qt::transparent);
        QPainter painter(&restored);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(2, 2);
        painter.drawImage(0, 0, work);
        painter.end();
        work = restored;
    }

    if (inner) {
        const int border = std::max(0, int(radius));
        // The unblurred copy is the base and the blurred middle is painted over it, so the
        // original also shows through wherever the blur is translucent.
        QImage framed = image.copy();
        QPainter painter(&framed);
        painter.drawImage(QPoint(border, border), work,
                          QRect(border, border, image.width() - 2 * border, image.height() - 2 * border));
        painter.end();
        work = framed;
    }
    return work;
}

void KAV_ImageFilters::exponentialBlur(QImage& image, double radius, bool quality)
{
    if (quality)
        radius /= 2;
    // After radius pixels, 2/255 of an old value is left in the filter state. A radius of 2 gives
    // 4096 * (1 - 0.0886), about 3733. Radii near zero take the fixed 4095, which avoids dividing
    // by zero.
    const qint64 alpha = radius <= 0.00001 ? 4095 : qint64(std::lround(4096 * (1 - std::pow(2.0 / 255, 1 / radius))));
    const int passes = quality ? 2 : 1;
    const int width = image.width();
    const int height = image.height();
    // bits() detaches the image first, so a caller's image that shares this pixel data stays
    // unchanged.
    quint32* pixels = reinterpret_cast<quint32*>(image.bits());
    const int stride = image.bytesPerLine() / 4;

    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y)
            blurLine(pixels + qptrdiff(y) * stride, width, 1, alpha);
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (int x = 0; x < width; ++x)
            blurLine(pixels + x, height, stride, alpha);
    }
}

QImage KAV_ImageFilters::halfScaled(const QImage& image)
{
    // Halving rounds down, so 2 * y + 1 and 2 * x + 1 stay inside the source; an odd last row or
    // column is not read.
    QImage result(image.width() / 2, image.height() / 2, image.format());
    for (int y = 0; y < result.height(); ++y) {
        const quint32* upper = reinterpret_cast<const quint32*>(image.constScanLine(2 * y));
        const quint32* lower = reinterpret_cast<const quint32*>(image.constScanLine(2 * y + 1));
        quint32* out = reinterpret_cast<quint32*>(result.scanLine(y));
        for (qsizetype x = 0; x < result.width(); ++x)
            out[x] = average(average(upper[2 * x], upper[2 * x + 1]), average(lower[2 * x], lower[2 * x + 1]));
    }
    return result;
}

QImage KAV_ImageFilters::changeBrightness(const QImage& image, int brightness)
{
    if (brightness == 0)
        return image;
    int table[256];
    // The shift is a whole number cut towards zero: 10 percent adds 25, and 240 then stops at 255.
    for (int v = 0; v < 256; ++v)
        table[v] = clampedChannel(v + brightness * 255 / 100);
    return mappedThroughTable(image, table);
}

QImage KAV_ImageFilters::changeContrast(const QImage& image, int contrast)
{
    if (contrast == 100)
        return image;
    int table[256];
    // 127 stays fixed: at 150 percent, 200 becomes 73 * 150 / 100 + 127 = 236, while 0 percent
    // turns everything to 127.
    for (int v = 0; v < 256; ++v)
        table[v] = clampedChannel((v - 127) * contrast / 100 + 127);
    return mappedThroughTable(image, table);
}

QImage KAV_ImageFilters::mappedThroughTable(const QImage& image, const int* table)
{
    // The table must have 256 entries within 0 to 255, since qRgb keeps only the low byte of each.
    QImage result = image.format() == QImage::Format_RGB32 ? image.copy() : image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(table[qRed(p)], table[qGreen(p)], table[qBlue(p)]);
        }
    }
    return result;
}

// The top-left colour, unless it appears in no other corner: then the top-right one, or the
// bottom-right one when only the two bottom corners agree.
QRgb KAV_ImageFilters::cornerBackground(const QImage& image)
{
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    const QRgb topLeft = colourAt(image, 0, 0);
    const QRgb topRight = colourAt(image, right, 0);
    const QRgb bottomLeft = colourAt(image, 0, bottom);
    const QRgb bottomRight = colourAt(image, right, bottom);
    if (topLeft == topRight || topLeft == bottomLeft || topLeft == bottomRight)
        return topLeft;
    // Corners A, B, C, C reading top-left, top-right, bottom-left, bottom-right give C; four
    // different corners fall through to the top-right one.
    if (topRight != bottomRight && topRight != bottomLeft && bottomLeft == bottomRight)
        return bottomRight;
    return topRight;
}

QImage KAV_ImageFilters::heuristicMask(const QImage& source)
{
    if (source.isNull())
        return QImage();
    const QImage image = source.depth() == 32 ? source : source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const QRgb background = cornerBackground(image);

    // A pixel is marked when it is queued, not when it is taken out, so it enters pending at most
    // once and the fill ends.
    std::vector<bool> cleared(size_t(width) * size_t(height), false);
    std::vector<int> pending;
    const auto reach = [&](int x, int y) {
        const size_t index = size_t(y) * size_t(width) + size_t(x);
        if (!cleared[index] && colourAt(image, x, y) == background) {
            cleared[index] = true;
            pending.push_back(int(index));
        }
    };
    // Seeding from the whole border, not just the corners, also reaches background areas that the
    // drawing cuts off from every corner.
    for (int x = 0; x < width; ++x) {
        reach(x, 0);
        reach(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        reach(0, y);
        reach(width - 1, y);
    }
    while (!pending.empty()) {
        const int index = pending.back();
        pending.pop_back();
        const int x = index % width;
        const int y = index / width;
        if (x > 0)
            reach(x - 1, y);
        if (x < width - 1)
            reach(x + 1, y);
        if (y > 0)
            reach(x, y - 1);
        if (y < height - 1)
            reach(x, y + 1);
    }

    QImage mask(width, height, QImage::Format_MonoLSB);
    mask.setColorCount(2);
    mask.setColor(0, QColor(Qt::color0).rgba());
    mask.setColor(1, QColor(Qt::color1).rgba());
    mask.fill(0xff);
    for (int y = 0; y < height; ++y) {
        uchar* line = mask.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // MonoLSB keeps the leftmost pixel in the lowest bit: x = 10 clears bit 2 of byte 1.
            if (cleared[size_t(y) * size_t(width) + size_t(x)])
                line[x >> 3] &= uchar(~(1 << (x & 7)));
        }
    }
    return mask;
}
