// Feeds path data and whole SVG documents to the outline reader and the knife optimizer.
// The first byte chooses: 0 path data, 1 an SVG document, 2 path data inside a document.
#include "FuzzInput.h"
#include "KAV_PathDataParser.h"
#include "KAV_StickerCutPath.h"

#include <QByteArray>
#include <QPainterPath>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void cut(const KAV_StickerCutPath& cutPath)
{
    cutPath.getCutCommands(QSizeF(3.3666666666666667, 3.3766666666666665), "60", "20", 0.5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes = FuzzInput::bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        QPainterPath path;
        KAV_PathDataParser::parsePathData(QString::fromUtf8(bytes), path);
        cut(KAV_StickerCutPath(path));
        break;
    }
    case 1: {
        KAV_StickerCutPath cutPath;
        cutPath.appendSVGData(bytes);
        cut(cutPath);
        break;
    }
    default: {
        KAV_StickerCutPath cutPath;
        cutPath.appendSVGData("<svg viewBox=\"0 0 1844 1240\"><g transform=\"translate(10,20)\">"
                              "<path d=\""
                              + QString::fromUtf8(bytes).toHtmlEscaped().toUtf8() + "\"/></g></svg>");
        cut(cutPath);
        break;
    }
    }
    return 0;
}
