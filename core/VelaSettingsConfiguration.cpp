/*
 * Translates between the settings store and a map of configuration keys. One direction reads
 * getters into a map. The other looks up each incoming key in the settings table, has the row
 * check the value, and calls setters once no value has failed. A third routine compares a map with
 * the store and reports differences without writing. The class holds no state of its own: the
 * store is passed in and the table is shared, read-only data.
 */
#include "VelaSettingsConfiguration.h"

#include "VelaSettings.h"
#include "VelaSettingsTable.h"

// The port is cast to int so that the variant holds a plain integer, and the host names are joined
// into one comma-separated text. configPath has no row in the settings table, so apply() passes
// over it when a client sends this map back.
QVariantMap VelaSettingsConfiguration::of(VelaSettings& settings)
{
    return {
        {"hardwareSetup", settings.hardwareSetup()},
        {"sessionDirectory", settings.sessionPath()},
        {"queueDirectory", settings.queuePath()},
        {"logDirectory", settings.logPath()},
        {"serverPort", int(settings.serverPort())},
        {"onlyLocal", settings.onlyLocal()},
        {"serverNames", settings.serverNames().join(',')},
        {"stickerDrawCutPath", settings.stickerDrawCutPath()},
        {"stickerCutIncrease", settings.stickerCutIncrease()},
        {"stickerPaperSize", settings.stickerPaperSize()},
        {"stickerNoseWidth", settings.stickerNoseWidth()},
        {"stickerNoseTopWidth", settings.stickerNoseTopWidth()},
        {"stickerNoseHeight", settings.stickerNoseHeight()},
        {"stickerNoseStrength", settings.stickerNoseStrength()},
        {"stickerCutterSpeed", settings.stickerCutterSpeed()},
        {"stickerCutterForce_Vela", settings.stickerCutterForce()},
        {"stickerNoseMiddle", settings.stickerNoseMiddle()},
        {"printerUSBDevice", settings.printerUSBDevice()},
        {"cutterUSBDevice", settings.cutterUSBDevice()},
        {"maxQuantity", settings.maxQuantity()},
        {"orderRetainHours", settings.orderRetainHours()},
        {"printsLeftWarning", settings.printsLeftWarning()},
        {"configPath", VelaSettings::basePath()},
    };
}

// Works in two passes: the loop collects checked values and problems, and applyChecked() runs only
// when there are no problems. On success, problem is left untouched, so callers should go by the
// return value.
bool VelaSettingsConfiguration::apply(VelaSettings& settings, const QVariantMap& configuration, QString* problem)
{
    QVariantMap checked;
    QStringList problems;
    // QVariantMap iterates in key order, so the joined problem text is sorted by key, whatever
    // order the client sent.
    for (auto it = configuration.constBegin(); it != configuration.constEnd(); ++it) {
        const VelaSetting* setting = VelaSettingsTable::findInConfiguration(it.key());
        if (!setting || setting->fileOnly())
            continue;
        QString whatIsWrong;
        const QVariant value = setting->validated(it.value(), &whatIsWrong);
        // An invalid variant is the sign of refusal. The stored value is the one validated()
        // returned, not the one that came in.
        if (value.isValid())
            checked.insert(it.key(), value);
        else
            problems.append(it.key() + ' ' + whatIsWrong);
    }
    if (!problems.isEmpty()) {
        // problem may be null when the caller wants no text.
        if (problem)
            *problem = problems.join(QLatin1String("; "));
        return false;
    }
    applyChecked(settings, checked);
    return true;
}

// Row order matters: a new hardware setup writes its table first, so the map's own hardware values
// then land in the new group. Values equal to the current ones are not written, so that sending
// back what configuration() gave leaves the file as it is.
void VelaSettingsConfiguration::applyChecked(VelaSettings& settings, const QVariantMap& checked)
{
    const auto it = checked.constFind("hardwareSetup");
    if (it != checked.constEnd())
        settings.setHardwareSetup(it.value().toString());
    // Read after the hardware setup is switched, so that the comparisons below use the values of
    // the new setup. Read earlier, a value equal to the old setup's but not the new one's would be
    // skipped.
    const QVariantMap current = settings.configuration();
    // Writes one key if the map has it; an absent key leaves its setting alone. A setting added to
    // the table reaches the store through apply() only if it also gets a take() line below.
    const auto take = [&](const char* key, auto convert, auto setter) {
        const auto value = checked.constFind(QLatin1String(key));
        if (value == checked.constEnd())
            return;
        const auto converted = convert(value.value());
        const auto held = current.constFind(QLatin1String(key));
        // Both sides go through the same conversion, so text "100" and the number 100 count as
        // equal. A key that the current map lacks is written without comparison.
        if (held == current.constEnd() || convert(held.value()) != converted)
            (settings.*setter)(converted);
    };
    const auto text = [](const QVariant& v) { return v.toString(); };
    const auto number = [](const QVariant& v) { return v.toInt(); };
    const auto flag = [](const QVariant& v) { return v.toBool(); };
    // The table bounds serverPort to 0 to 65535, just what quint16 holds, so the narrowing loses
    // nothing within that range.
    const auto port = [](const QVariant& v) { return quint16(v.toInt()); };
    take("logLevel", number, &VelaSettings::setLogLevel);
    take("serverPort", port, &VelaSettings::setServerPort);
    take("onlyLocal", flag, &VelaSettings::setOnlyLocal);
    take("metricsAddresses", text, &VelaSettings::setMetricsAddresses);
    take("stickerDrawCutPath", flag, &VelaSettings::setStickerDrawCutPath);
    take("stickerCutIncrease", number, &VelaSettings::setStickerCutIncrease);
    take("stickerPaperSize", number, &VelaSettings::setStickerPaperSize);
    take("stickerNoseWidth", number, &VelaSettings::setStickerNoseWidth);
    take("stickerNoseTopWidth", number, &VelaSettings::setStickerNoseTopWidth);
    take("stickerNoseHeight", number, &VelaSettings::setStickerNoseHeight);
    take("stickerNoseStrength", number, &VelaSettings::setStickerNoseStrength);
    take("stickerCutterSpeed", number, &VelaSettings::setStickerCutterSpeed);
    take("stickerCutterForce_Vela", text, &VelaSettings::setStickerCutterForce);
    take("stickerNoseMiddle", number, &VelaSettings::setStickerNoseMiddle);
    take("printerUSBDevice", text, &VelaSettings::setPrinterUSBDevice);
    take("cutterUSBDevice", text, &VelaSettings::setCutterUSBDevice);
    take("maxQuantity", number, &VelaSettings::setMaxQuantity);
    take("orderRetainHours", number, &VelaSettings::setOrderRetainHours);
    take("printsLeftWarning", number, &VelaSettings::setPrintsLeftWarning);
}

QStringList VelaSettingsConfiguration::fileOnlyChanges(VelaSettings& settings, const QVariantMap& configuration)
{
    const QVariantMap current = settings.configuration();
    QStringList changed;
    for (auto it = configuration.constBegin(); it != configuration.constEnd(); ++it) {
        const VelaSetting* setting = VelaSettingsTable::findInConfiguration(it.key());
        // Compares as text, so the number 5 and "5" are no change. A key missing from the current
        // map reads as empty text, and a non-empty value for it is reported.
        if (setting && setting->fileOnly() && it.value().toString() != current.value(it.key()).toString())
            changed.append(it.key());
    }
    return changed;
}
