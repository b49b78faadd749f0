/*
 * Reads and changes the fields of the configuration image at fixed byte offsets; single bytes go
 * through byteAt, 16-bit values through VelaEepromImage.
 */
#include "OrlaConfigImage.h"

#include "VelaEepromImage.h"

namespace {
int byteAt(const QByteArray& image, int offset)
{
    // Without the quint8 cast a byte above 127 would come out negative where char is signed.
    return offset >= 0 && offset < image.size() ? quint8(image.at(offset)) : 0;
}
}

bool OrlaConfigImage::isComplete(const QByteArray& image)
{
    return image.size() == imageSize;
}

void OrlaConfigImage::appendWord(QByteArray& image, quint16 word)
{
    image.append(char(word & 0xff));
    image.append(char(word >> 8));
}

quint16 OrlaConfigImage::wordAt(const QByteArray& image, int offset)
{
    return quint16(VelaEepromImage::int16At(image, offset));
}

qint32 OrlaConfigImage::serial(const QByteArray& image)
{
    quint32 bits = 0;
    // Goes from the highest byte down, so the byte at serialOffset ends up lowest: bytes 01 02 00
    // 00 give 513.
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | quint32(byteAt(image, serialOffset + i));
    return qint32(bits);
}

int OrlaConfigImage::sensorParameter(const QByteArray& image)
{
    return byteAt(image, sensorOffset);
}

int OrlaConfigImage::force(const QByteArray& image)
{
    return byteAt(image, forceOffset) * 4;
}

int OrlaConfigImage::knifeX(const QByteArray& image)
{
    return VelaEepromImage::int16At(image, knifeXOffset);
}

int OrlaConfigImage::knifeY(const QByteArray& image)
{
    return VelaEepromImage::int16At(image, knifeYOffset);
}

void OrlaConfigImage::setKnife(QByteArray& image, int x, int y)
{
    // The casts keep 16 bits, so x and y must lie between -32768 and 32767.
    VelaEepromImage::setInt16At(image, knifeXOffset, qint16(x));
    VelaEepromImage::setInt16At(image, knifeYOffset, qint16(y));
}
