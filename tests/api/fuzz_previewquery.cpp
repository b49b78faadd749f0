// Feeds arbitrary bytes as the raw path of a preview request. The file it names stays inside the
// session's folder, and the size and cut mode are always usable.
#include "VelaFileName.h"
#include "VelaPreviewQuery.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VelaPreviewQuery query(QString::fromUtf8(reinterpret_cast<const char*>(data), int(size)));
    const QString name = query.fileName();
    if (!name.isEmpty() && (!VelaFileName::isPlain(name) || name.contains(QLatin1Char('?'))))
        std::abort();
    if (query.size().width() < 1 || query.size().height() < 1 || query.cutMode().isEmpty())
        std::abort();
    return 0;
}
