#include "KAV_ImageFilters.h"

#include <QPainter>
#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// One step of the exponential filter on the four channels of a pixel; z carries the state.
inline void blurStep(quint32& pixel, qint64 z[4], qint64 alpha)
{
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
    qint64 z[4] = {0, 0, 0, 0};
    for (int i = 0; i < count; ++i)
        blurStep(first[qptrdiff(i) * stride], z, alpha);
    for (int i = count - 2; i >= 0; --i)
        blurStep(first[qptrdiff(i) * stride], z, alpha);
}

inline quint32 average(quint32 p, quint32 q)
{
    return (((p ^ q) >> 1) & 0x7f7f7f7fu) + (p & q);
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
    if (work.format() != QImage::Format_ARGB32_Premultiplied
        && work.format() != QImage::Format_RGB32)
        work = work.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    int scale = 1;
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
        QImage framed = image.copy();
        QPainter painter(&framed);
        painter.drawImage(QPoint(border, border), work,
                          QRect(border, border, image.width() - 2 * border,
                                image.height() - 2 * border));
        painter.end();
        work = framed;
    }
    return work;
}

void KAV_ImageFilters::exponentialBlur(QImage& image, double radius, bool quality)
{
    if (quality)
        radius /= 2;
    const qint64 alpha = radius <= 0.00001
                             ? 4095
                             : qint64(std::lround(4096 * (1 - std::pow(2.0 / 255, 1 / radius))));
    const int passes = quality ? 2 : 1;
    const int width = image.width();
    const int height = image.height();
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
    QImage result(image.width() / 2, image.height() / 2, image.format());
    for (int y = 0; y < result.height(); ++y) {
        const quint32* upper = reinterpret_cast<const quint32*>(image.constScanLine(2 * y));
        const quint32* lower = reinterpret_cast<const quint32*>(image.constScanLine(2 * y + 1));
        quint32* out = reinterpret_cast<quint32*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            out[x] = average(average(upper[2 * x], upper[2 * x + 1]),
                             average(lower[2 * x], lower[2 * x + 1]));
    }
    return result;
}

QImage KAV_ImageFilters::changeBrightness(const QImage& image, int brightness)
{
    if (brightness == 0)
        return image;
    int table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = clampedChannel(v + brightness * 255 / 100);
    return mappedThroughTable(image, table);
}

QImage KAV_ImageFilters::changeContrast(const QImage& image, int contrast)
{
    if (contrast == 100)
        return image;
    int table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = clampedChannel((v - 127) * contrast / 100 + 127);
    return mappedThroughTable(image, table);
}

QImage KAV_ImageFilters::mappedThroughTable(const QImage& image, const int* table)
{
    QImage result = image.format() == QImage::Format_RGB32
                        ? image.copy()
                        : image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < result.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = line[x];
            line[x] = qRgb(table[qRed(p)], table[qGreen(p)], table[qBlue(p)]);
        }
    }
    return result;
}
