#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QStringList>

// Pictures as phones and messengers hand them over, made at test time from one upright picture
// with a colour of its own in each quarter: JPEGs whose pixels lie as the camera's sensor did, with
// the EXIF orientation that turns them upright, and the picture as WebP, HEIC and AVIF.
class VelaPhonePictures
{
public:
    // The quarters' colours in reading order: top left, top right, bottom left, bottom right.
    static const QStringList uprightQuarters;

    // 3:2 landscape, as uprightQuarters says.
    static QImage upright();
    // A JPEG of upright() stored turned as EXIF orientation 1-8 says a camera stored it.
    static QByteArray jpegWithOrientation(int orientation);
    // upright() written by Qt's image plugins in format ("webp", "heif", "avif").
    static QByteArray encoded(const char* format);
    // The colour names ("red", "green", "blue", "yellow", "other") at the centres of the quarters of
    // area in image, in reading order.
    static QStringList quarters(const QImage& image, const QRect& area);
};
