#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

class VelaSettings;

// The settings as the REST API serves and accepts them: a map of configuration keys, read from
// and written through the settings store's getters and setters.
class VelaSettingsConfiguration
{
public:
    static QVariantMap of(VelaSettings& settings);
    // A map with a value that its setting does not take changes nothing: false, and problem names
    // each such key and its range. Keys that name no setting, and the settings that only the
    // settings file sets, are passed over.
    static bool apply(VelaSettings& settings, const QVariantMap& configuration, QString* problem);
    // The keys of file-only settings whose value the map would change.
    static QStringList fileOnlyChanges(VelaSettings& settings, const QVariantMap& configuration);

private:
    static void applyChecked(VelaSettings& settings, const QVariantMap& checked);
};
