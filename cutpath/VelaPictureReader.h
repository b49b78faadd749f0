#pragma once

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

// Reads a picture file the one way every part of the service sees it (the printed sheet, its traced
// cut, the preview and the checks of an upload): only in a format VelaPictureFormat takes, told by
// the content and not by the name, and turned upright as its EXIF orientation says, since a phone's
// camera stores the pixels as the sensor lay and leaves the turn to the viewer.
class VelaPictureReader
{
public:
    explicit VelaPictureReader(const QString& fileName);

    // The format the content shows ("jpeg", "png", "webp", "heif", also "gif", "svg", ... that are
    // not taken); empty when no decoder knows it.
    QString format() const;
    bool isAccepted() const;
    // The size upright, from the header alone; invalid when the header cannot be read.
    QSize size() const;
    // Whether read() shrinks the picture while decoding, far cheaper than decoding all pixels and
    // scaling them down afterwards (JPEG, by 2, 4 or 8).
    bool decodesReduced() const;
    // Decodes the picture upright, each side divided by reduction when decodesReduced(), else
    // whole; null for a format not taken or a picture that does not decode.
    QImage read(int reduction = 1);

private:
    QImageReader m_reader;
    QString m_format;
};
