// Feeds arbitrary bytes as an uploaded SVG outline to the check that takes or refuses it at
// upload. An outline it calls cuttable is read and cut within the bounds the check promises.
#include "FuzzInput.h"
#include "KAV_OutlineCheck.h"
#include "KAV_StickerCutPath.h"

#include <QByteArray>
#include <QSizeF>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzInput::bytes(data, size);
    const KAV_OutlineCheck::Result check = KAV_OutlineCheck::check(bytes);
    if (check.verdict != KAV_OutlineCheck::Verdict::Cuttable && check.reason.isEmpty())
        std::abort();
    KAV_StickerCutPath cutPath;
    if (cutPath.appendSVGData(bytes) && !check)
        std::abort();
    if (!check)
        return 0;
    const QStringList commands = cutPath.getCutCommands(QSizeF(3.3666666666666667, 3.3766666666666665), "60", "20", 0);
    if (commands.size() > KAV_OutlineCheck::maximumCutCommands)
        std::abort();
    return 0;
}
