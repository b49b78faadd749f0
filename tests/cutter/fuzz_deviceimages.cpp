// Feeds arbitrary bytes as a cutter's stored image, the Vela unit's EEPROM and the Orla
// configuration, to every reader and writer of them. No reader reads past the image's end, and
// a knife offset written into an image reads back as written.
#include "OrlaConfigImage.h"
#include "VelaEepromImage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The first four bytes, when there are four, are the knife offset written back; the rest is the image.
void velaImage(QByteArray image, int x, int y)
{
    VelaEepromImage::serial(image);
    VelaEepromImage::knifeOffsetText(image);
    VelaEepromImage::resolutionText(image);
    for (int offset = -2; offset <= image.size() + 1; ++offset)
        VelaEepromImage::int16At(image, offset);
    const bool complete = VelaEepromImage::isComplete(image);
    if (VelaEepromImage::setKnifeOffset(image, x, y) != complete)
        std::abort();
    if (complete
        && (VelaEepromImage::int16At(image, VelaEepromImage::knifeXOffset) != x
            || VelaEepromImage::int16At(image, VelaEepromImage::knifeYOffset) != y))
        std::abort();
}

void orlaImage(QByteArray image, int x, int y)
{
    OrlaConfigImage::serial(image);
    OrlaConfigImage::sensorParameter(image);
    OrlaConfigImage::force(image);
    for (int offset = -2; offset <= image.size() + 1; ++offset)
        OrlaConfigImage::wordAt(image, offset);
    const int size = image.size();
    OrlaConfigImage::setKnife(image, x, y);
    if (image.size() != size)
        std::abort();
    if (OrlaConfigImage::isComplete(image)
        && (OrlaConfigImage::knifeX(image) != x || OrlaConfigImage::knifeY(image) != y))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int x = int16_t(uint16_t(data[0] | (data[1] << 8)));
    const int y = int16_t(uint16_t(data[2] | (data[3] << 8)));
    const QByteArray image(reinterpret_cast<const char*>(data) + 4, int(size - 4));
    velaImage(image, x, y);
    orlaImage(image, x, y);
    QByteArray written;
    VelaEepromImage::write(written, quint32(x) * 7u, image);
    if (written.size() != int(quint32(x) * 7u % 65536) + image.size())
        std::abort();
    return 0;
}
