// Feeds arbitrary bytes as lines from the Vela cutter unit through every reply reader, and the
// EEPROM blocks they carry into an image that every image reader then reads. Whatever a reader
// reports as found must be what the line held.
#include "FuzzInput.h"
#include "VelaEepromImage.h"
#include "VelaReplies.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The image grows to hold a block at any address below 65536, and no further.
void readLine(const QString& line, QByteArray& image, int& longestBlock)
{
    QPoint point;
    VelaReplies::paperEdges(line, point);
    VelaReplies::knifeOffset(line, point);
    VelaReplies::Marks marks;
    if (VelaReplies::paperMarks(line, marks) == VelaReplies::Reply::Found) {
        marks.angleText();
        marks.marksText();
        if (marks.coincide != (marks.dx() == 0 && marks.dy() == 0))
            std::abort();
    }
    quint32 address = 0;
    QByteArray block;
    if (VelaReplies::eepromBlock(line, address, block)) {
        VelaEepromImage::write(image, address, block);
        longestBlock = std::max(longestBlock, int(block.size()));
        if (image.size() > 65536 + longestBlock)
            std::abort();
    }
    QVariantMap record;
    if (VelaReplies::event(line, record) == VelaReplies::Reply::Found && !record.contains(QStringLiteral("num")))
        std::abort();
    VelaReplies::scanStarts(line);
    VelaReplies::scanData(line);
    const QStringList words = line.split(QLatin1Char(','));
    if (VelaReplies::sensorState(words).isEmpty())
        std::abort();
    VelaReplies::sensorFault(words);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    QByteArray image;
    int longestBlock = 0;
    for (const QByteArray& line : bytes.split('\n'))
        readLine(QString::fromLatin1(line).trimmed(), image, longestBlock);
    VelaEepromImage::serial(image);
    VelaEepromImage::knifeOffsetText(image);
    VelaEepromImage::resolutionText(image);
    return 0;
}
