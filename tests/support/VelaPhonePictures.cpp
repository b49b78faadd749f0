/*
 * Draws one four-coloured picture, derives encoded test images from it and reads colours back by
 * sampling. For a JPEG, each stored pixel is fetched from the upright picture through the
 * orientation's mapping, and a hand-built EXIF segment is spliced into the encoded bytes. Drawing
 * and recognition share one palette.
 */
#include "VelaPhonePictures.h"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <QPoint>
#include <QtEndian>

namespace {

// In the order of the upright picture's quarters.
const QList<QPair<QString, QColor>> palette{
    {"red", QColor(220, 30, 30)},
    {"green", QColor(30, 180, 60)},
    {"blue", QColor(30, 60, 220)},
    {"yellow", QColor(240, 220, 30)},
};

// Where the stored pixel in column c and row r shows once the orientation is applied, after the
// EXIF definition: the sides of the upright picture that the stored first row and first column
// show at (2: top and right, 5: left and top, 6: right and top, ...).
QPoint shownAt(int orientation, int c, int r, const QSize& shown)
{
    const int right = shown.width() - 1;
    const int bottom = shown.height() - 1;
    switch (orientation) {
    case 2:
        return {right - c, r};
    case 3:
        return {right - c, bottom - r};
    case 4:
        return {c, bottom - r};
    case 5:
        return {r, c};
    // With a 360x240 upright picture the stored one is 240x360: its pixel (0, 0) shows at (359,
    // 0), the top right, and (239, 0) at (359, 239), the bottom right.
    case 6:
        return {right - r, c};
    case 7:
        return {right - r, bottom - c};
    case 8:
        return {r, bottom - c};
    default:
        return {c, r};
    }
}

QByteArray bigEndian16(int value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(quint16(value), bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// An APP1 segment with a big-endian TIFF header and one IFD holding only the orientation tag.
QByteArray exifSegment(int orientation)
{
    constexpr int orientationTag = 0x0112;
    constexpr int shortType = 3;
    // Offset 8 puts the IFD right after the 8-byte header. The orientation is a 16-bit value in a
    // 4-byte field, so two zero bytes pad it; the last four zeros say that no other IFD follows.
    const QByteArray tiff = QByteArray("MM\0\x2a", 4) + bigEndian32(8) + bigEndian16(1) + bigEndian16(orientationTag)
        + bigEndian16(shortType) + bigEndian32(1) + bigEndian16(orientation) + bigEndian16(0) + bigEndian32(0);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // The length counts its own two bytes but not the marker: 6 + 26 bytes of payload give 34.
    return QByteArray("\xff\xe1") + bigEndian16(payload.size() + 2) + payload;
}

QByteArray written(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 92);
    return bytes;
}

} // namespace

const QStringList VelaPhonePictures::uprightQuarters{"red", "green", "blue", "yellow"};

QImage VelaPhonePictures::upright()
{
    QImage image(360, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    const int halfWidth = image.width() / 2;
    const int halfHeight = image.height() / 2;
    for (int quarter = 0; quarter < 4; ++quarter)
        painter.fillRect(quarter % 2 * halfWidth, quarter / 2 * halfHeight, halfWidth, halfHeight,
                         palette.at(quarter).second);
    return image;
}

QByteArray VelaPhonePictures::jpegWithOrientation(int orientation)
{
    const QImage shown = upright();
    // Orientations 5 to 8 swap rows and columns, so the stored picture has its sides exchanged.
    const bool quarterTurn = orientation >= 5;
    QImage stored(quarterTurn ? shown.size().transposed() : shown.size(), QImage::Format_RGB32);
    for (int r = 0; r < stored.height(); ++r) {
        for (int c = 0; c < stored.width(); ++c)
            stored.setPixel(c, r, shown.pixel(shownAt(orientation, c, r, shown.size())));
    }
    QByteArray jpeg = written(stored, "JPEG");
    // Offset 2 is just behind the JPEG's two-byte start marker, ahead of the encoder's own
    // segments.
    return jpeg.insert(2, exifSegment(orientation));
}

QByteArray VelaPhonePictures::encoded(const char* format)
{
    return written(upright(), format);
}

QStringList VelaPhonePictures::quarters(const QImage& image, const QRect& area)
{
    QStringList names;
    for (int quarter = 0; quarter < 4; ++quarter) {
        // In a 360x240 area, quarter 3 is sampled 360 * 3 / 4 = 270 across and 240 * 3 / 4 = 180
        // down.
        const QPoint centre(area.left() + area.width() * (1 + 2 * (quarter % 2)) / 4,
                            area.top() + area.height() * (1 + 2 * (quarter / 2)) / 4);
        const QColor found = image.pixelColor(centre);
        QString name = "other";
        for (const auto& entry : palette) {
            const QColor& colour = entry.second;
            // Lossy encoding shifts colours, hence the tolerance. The closest palette pair, red
            // and yellow, is 20 + 190 + 0 = 210 apart, so at most one entry can be nearer than 90.
            if (qAbs(found.red() - colour.red()) + qAbs(found.green() - colour.green())
                    + qAbs(found.blue() - colour.blue())
                < 90)
                name = entry.first;
        }
        names << name;
    }
    return names;
}
