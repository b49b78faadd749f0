// Feeds arbitrary bytes as lines from the Orla cutter through every reply reader; the
// configuration words they carry make the image every configuration reader then reads.
#include "FuzzInput.h"
#include "OrlaConfigImage.h"
#include "OrlaReplies.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QPoint>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    QByteArray image;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        QPoint found(-1, -1);
        // A failed or foreign reply names no position.
        if (OrlaReplies::mark(line, found) != OrlaReplies::Mark::Found && found != QPoint(-1, -1))
            std::abort();
        OrlaReplies::firmware(line);
        OrlaReplies::scale(line);
        quint16 word = 0;
        if (OrlaReplies::configWord(line, word) && image.size() < OrlaConfigImage::imageSize)
            OrlaConfigImage::appendWord(image, word);
    }
    OrlaConfigImage::isComplete(image);
    OrlaConfigImage::serial(image);
    OrlaConfigImage::sensorParameter(image);
    OrlaConfigImage::force(image);
    OrlaConfigImage::knifeX(image);
    OrlaConfigImage::knifeY(image);
    return 0;
}
