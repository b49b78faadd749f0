/*
 * Checks the 8-bit BMP files that carry the colour planes and joins three of them into one RGB
 * sheet. A plane should pass check before its pixels are read, because the row access tests no
 * bounds. Pixels follow a header of fixed size, and the file's rows run from the bottom of the
 * sheet upwards.
 */
#include "SimPlaneImage.h"

#include <QtEndian>

namespace {
quint32 le32(const QByteArray& file, int offset)
{
    return qFromLittleEndian<quint32>(file.constData() + offset);
}

quint16 le16(const QByteArray& file, int offset)
{
    return qFromLittleEndian<quint16>(file.constData() + offset);
}

QString checkPalette(const QByteArray& file)
{
    // Each entry has four bytes from offset 54, so entry 255 starts at 1074 and the table ends at
    // 1078. The casts to uchar matter where char is signed, as entries from 128 up would compare
    // as negative.
    for (int i = 0; i < 256; ++i) {
        const int at = 54 + 4 * i;
        if (uchar(file[at]) != i || uchar(file[at + 1]) != i || uchar(file[at + 2]) != i || file[at + 3] != 0) {
            return QStringLiteral("colour table entry %1 is not grey").arg(i);
        }
    }
    for (int at = 1078; at < SimPlaneImage::headerSize; ++at) {
        if (file[at] != 0) {
            return QStringLiteral("byte %1 before the pixels is not 0").arg(at);
        }
    }
    return QString();
}

// Row 0 is the first in the file, which is the bottom of the sheet. The product is formed in
// qsizetype so that a high row does not overflow int.
const uchar* row(const QByteArray& file, int bmpRow)
{
    return reinterpret_cast<const uchar*>(file.constData()) + SimPlaneImage::headerSize
        + qsizetype(bmpRow) * SimPlaneImage::planeWidth;
}
}

int SimPlaneImage::height(const QByteArray& file)
{
    return file.size() >= headerSize ? int(le32(file, 22)) : 0;
}

QString SimPlaneImage::check(const QByteArray& file)
{
    // This test comes first because the header and palette reads below rely on these bytes being
    // there.
    if (file.size() < headerSize) {
        return QStringLiteral("%1 bytes are too short for a plane").arg(file.size());
    }
    if (!file.startsWith("BM")) {
        return QStringLiteral("no BM signature");
    }
    const quint32 rows = le32(file, 22);
    // In 64 bits, so a huge row count cannot wrap round to a size that seems to match.
    const quint64 pixelBytes = quint64(planeWidth) * rows;
    struct Field
    {
        int offset;
        quint64 expected;
        quint64 actual;
        const char* name;
    };
    const Field fields[] = {
        {2, pixelBytes + headerSize, le32(file, 2), "file size"},
        {6, 0, le32(file, 6), "reserved"},
        {10, headerSize, le32(file, 10), "pixel offset"},
        {14, 40, le32(file, 14), "info header size"},
        {18, planeWidth, le32(file, 18), "width"},
        {26, 1, le16(file, 26), "planes"},
        {28, 8, le16(file, 28), "bits per pixel"},
        {30, 0, le32(file, 30), "compression"},
        {34, pixelBytes, le32(file, 34), "pixel data size"},
        {38, 11811, le32(file, 38), "horizontal resolution"},
        {42, 11811, le32(file, 42), "vertical resolution"},
        {46, 0, le32(file, 46), "colours used"},
        {50, 0, le32(file, 50), "important colours"},
    };
    // The first field that differs is reported, in file order. Sizes are derived from the row
    // count at offset 22, so a wrong count shows up as a wrong file size.
    for (const Field& field : fields) {
        if (field.actual != field.expected) {
            return QStringLiteral("%1 at offset %2 is %3, expected %4")
                .arg(QLatin1String(field.name))
                .arg(field.offset)
                .arg(field.actual)
                .arg(field.expected);
        }
    }
    if (rows == 0) {
        return QStringLiteral("the plane has no rows");
    }
    // The header agrees with itself by now; this compares it with the bytes that came and catches
    // a cut-off transfer.
    if (quint64(file.size()) != pixelBytes + headerSize) {
        return QStringLiteral("%1 bytes received, the header announces %2")
            .arg(file.size())
            .arg(pixelBytes + headerSize);
    }
    return checkPalette(file);
}

QImage SimPlaneImage::rebuildSheet(const QByteArray& yellow, const QByteArray& magenta, const QByteArray& cyan)
{
    // The yellow plane sets the height for all three, so the other two must have at least as many
    // rows.
    const int rows = height(yellow);
    QImage sheet(printableWidth, rows, QImage::Format_RGB32);
    const int firstColumn = (planeWidth - printableWidth) / 2;
    for (int y = 0; y < rows; ++y) {
        // Turns the rows over: with 100 rows, sheet row 0 is file row 99. The margins left and
        // right of the printable width are skipped equally.
        const int bmpRow = rows - 1 - y;
        const uchar* blue = row(yellow, bmpRow) + firstColumn;
        const uchar* green = row(magenta, bmpRow) + firstColumn;
        const uchar* red = row(cyan, bmpRow) + firstColumn;
        QRgb* line = reinterpret_cast<QRgb*>(sheet.scanLine(y));
        for (int x = 0; x < printableWidth; ++x) {
            line[x] = qRgb(red[x], green[x], blue[x]);
        }
    }
    return sheet;
}

bool SimPlaneImage::hasInkOutsidePrintableWidth(const QByteArray& file)
{
    const int margin = (planeWidth - printableWidth) / 2;
    const int rows = height(file);
    for (int y = 0; y < rows; ++y) {
        const uchar* line = row(file, y);
        for (int x = 0; x < margin; ++x) {
            // Checks both margins in one pass, x counting inwards from each edge. Row order does
            // not matter here, so the rows are taken as they lie in the file.
            if (line[x] != 0 || line[planeWidth - 1 - x] != 0) {
                return true;
            }
        }
    }
    return false;
}
