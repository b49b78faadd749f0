#pragma once

#include <QString>
#include <QStringList>

// The picture formats the service takes for printing: for each, the name endings and content types
// that stand for it, and the name its decoder goes by ("jpeg", "png", "webp", "heif"). A phone's
// HEIC photo is a HEIF file. Cut outlines (SVG) are no pictures here.
class VelaPictureFormat
{
public:
    // The decoder's name of the format a file name stands for by its ending (case-insensitive);
    // empty for any other name.
    static QString ofFileName(const QString& fileName);
    static bool isPictureName(const QString& fileName);
    // Whether a decoder's name is one of the formats taken.
    static bool isAccepted(const QString& format);
    // The content types of the formats taken, compared exactly as an upload names them.
    static QStringList contentTypes();
    // The content type a picture of a format taken is served under; empty for any other format.
    static QString contentType(const QString& format);
    // Directory name filters ("*.jpg", ...) that match the names of pictures.
    static QStringList nameFilters();
    // The format as a customer knows it, for messages: "JPEG", "WebP", "HEIC"; the decoder's name in
    // capitals for a format not taken.
    static QString displayName(const QString& format);
};
