/*
 * Works on a plain byte array: write() grows it, the readers turn fixed offsets into numbers and
 * text, and setKnifeOffset() patches the knife words in memory only, not in the unit. Where the
 * image is too short, numbers read as 0 and the serial comes out shortened or empty.
 */
#include "VelaEepromImage.h"

#include <cmath>

bool VelaEepromImage::isComplete(const QByteArray& image)
{
    return image.size() == imageSize;
}

void VelaEepromImage::write(QByteArray& image, quint32 address, const QByteArray& data)
{
    const int start = int(address % 65536);
    if (image.size() < start)
        image.append(QByteArray(start - image.size(), ' '));
    // Only the overlap is replaced and the rest of data lengthens the image: 8 bytes at address 6
    // of a 10-byte image overwrite 4 and leave 14.
    image.replace(start, qMin(data.size(), image.size() - start), data);
}

qint16 VelaEepromImage::int16At(const QByteArray& image, int offset)
{
    if (offset < 0 || offset + 1 >= image.size())
        return 0;
    // Through quint8 first, since a signed char would spread its sign over the high byte; 0x38,
    // 0xFF gives -200.
    const quint16 low = quint8(image.at(offset));
    const quint16 high = quint8(image.at(offset + 1));
    return qint16(quint16(low | (high << 8)));
}

bool VelaEepromImage::setInt16At(QByteArray& image, int offset, qint16 value)
{
    if (offset < 0 || offset + 1 >= image.size())
        return false;
    const quint16 bits = quint16(value);
    image[offset] = char(bits & 0xff);
    image[offset + 1] = char(bits >> 8);
    return true;
}

bool VelaEepromImage::setKnifeOffset(QByteArray& image, int x, int y)
{
    const auto fits = [](int v) { return v >= -32768 && v <= 32767; };
    if (!isComplete(image) || !fits(x) || !fits(y))
        return false;
    setInt16At(image, knifeXOffset, qint16(x));
    setInt16At(image, knifeYOffset, qint16(y));
    return true;
}

QString VelaEepromImage::serial(const QByteArray& image)
{
    return QString::fromLatin1(image.mid(serialOffset, serialLength)).trimmed();
}

QString VelaEepromImage::knifeOffsetText(const QByteArray& image)
{
    return QString("%1, %2").arg(int16At(image, knifeXOffset)).arg(int16At(image, knifeYOffset));
}

QString VelaEepromImage::resolutionText(const QByteArray& image)
{
    // Rounds to the nearest step: 3333 gives 999.9, shown as 1000.
    const auto stepsPerInch = [&](int offset) { return int(std::floor(int16At(image, offset) * 0.3 + 0.5)); };
    return QString("%1x%2 dpi").arg(stepsPerInch(resolutionXOffset)).arg(stepsPerInch(resolutionYOffset));
}
