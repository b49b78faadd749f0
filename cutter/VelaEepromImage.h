#pragma once

#include <QByteArray>
#include <QString>

// Reading and patching the Vela cutter's 64-byte EEPROM image. Every reader checks the image's
// size first, so an incomplete image is never read past its end.
class VelaEepromImage
{
public:
    static constexpr int imageSize = 64;
    static constexpr int serialOffset = 6;
    static constexpr int serialLength = 12;
    static constexpr int knifeXOffset = 26;
    static constexpr int knifeYOffset = 28;
    static constexpr int resolutionXOffset = 36;
    static constexpr int resolutionYOffset = 38;

    static bool isComplete(const QByteArray& image);
    // Writes data at address modulo 65536; the image grows as needed, a gap is filled with blanks.
    static void write(QByteArray& image, quint32 address, const QByteArray& data);
    // The signed 16-bit number at offset, least significant byte first; 0 outside the image.
    static qint16 int16At(const QByteArray& image, int offset);
    static bool setInt16At(QByteArray& image, int offset, qint16 value);
    // Patches the knife offset of a complete image; false, changing nothing, when the image is
    // incomplete or a value does not fit 16 bits.
    static bool setKnifeOffset(QByteArray& image, int x, int y);

    static QString serial(const QByteArray& image);
    static QString knifeOffsetText(const QByteArray& image);
    // Steps per inch of both axes: the steps per 1000 print pixels times 0.3.
    static QString resolutionText(const QByteArray& image);
};
