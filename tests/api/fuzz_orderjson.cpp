// Feeds arbitrary bytes as a JSON order and as a configuration map: the order check against an
// empty session folder, the files an order names for its pictures, and every setting's check of
// the value the map gives it. None may crash, and a value a setting takes must pass its check again.
#include "FuzzInput.h"
#include "VelaOrderCheck.h"
#include "VelaOrderPictures.h"
#include "VelaSetting.h"
#include "VelaSettings.h"
#include "VelaSettingsTable.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The settings the order check reads live in a folder of the run's own, not in the user's.
QString home()
{
    static QTemporaryDir folder;
    static const bool prepared = [] {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
        FuzzInput::silenceLog();
        // Made once, before the first input: it lives as long as the process.
        VelaSettings::instance();
        return true;
    }();
    Q_UNUSED(prepared)
    return folder.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString folder = home();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QVariantList order =
        document.isArray() ? document.array().toVariantList() : QVariantList{document.object().toVariantMap()};
    VelaOrderCheck::problem(order, folder);
    VelaOrderPictures::orderedFiles(bytes);

    const QVariantMap configuration = document.object().toVariantMap();
    for (auto it = configuration.constBegin(); it != configuration.constEnd(); ++it) {
        const VelaSetting* setting = VelaSettingsTable::findInConfiguration(it.key());
        if (!setting)
            continue;
        QString problem;
        const QVariant taken = setting->validated(it.value(), &problem);
        if (taken.isValid() != problem.isEmpty() || (taken.isValid() && setting->validated(taken) != taken))
            std::abort();
    }
    return 0;
}
