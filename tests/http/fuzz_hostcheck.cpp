// Feeds arbitrary bytes as a Host header and as a request path: the Host check, the static
// files' mapping and the path the log shows. A path that maps to a resource stays below the
// page's root; the logged path never shows the query's bytes.
#include "VelaHostCheck.h"
#include "VelaHttpLog.h"
#include "VelaStaticFiles.h"

#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    static const VelaHostCheck check = [] {
        VelaHostCheck made;
        made.setPort(28080);
        made.addName(QStringLiteral("kiosk.lan"));
        return made;
    }();
    check.accepts(text);

    const QString resource = VelaStaticFiles::resourceFor(text);
    if (!resource.isEmpty()
        && (!resource.startsWith(QLatin1String(":/html/")) || resource.contains(QLatin1String("/../"))))
        std::abort();
    static const QRegularExpression sizeOnly(QStringLiteral("^\\(\\d+ bytes\\)$"));
    const QString logged = pathForLog(text);
    const int query = logged.indexOf(QLatin1Char('?'));
    if (query >= 0 && !sizeOnly.match(logged.mid(query + 1)).hasMatch())
        std::abort();
    return 0;
}
