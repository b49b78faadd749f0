#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// The printer's colour plane format: an uncompressed 8-bit grey BMP, 1920 pixels wide, last row
// first. Checks a received plane field by field and turns three planes back into the sheet.
class SimPlaneImage
{
public:
    static constexpr int planeWidth = 1920;
    static constexpr int headerSize = 1088;
    // Width the print head covers on a 6 inch sheet; the columns outside it are not printed.
    static constexpr int printableWidth = 1844;

    // Empty when the file is a well-formed plane, else what is wrong with it.
    static QString check(const QByteArray& file);
    static int height(const QByteArray& file);
    // The sheet as printed: red from cyan, green from magenta, blue from yellow, printable width.
    static QImage rebuildSheet(const QByteArray& yellow, const QByteArray& magenta, const QByteArray& cyan);
    // Columns outside the printable width that carry something other than 0.
    static bool hasInkOutsidePrintableWidth(const QByteArray& file);
};
