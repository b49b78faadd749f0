/*
 * Compares the settings that need a restart with a copy of them taken at construction, and
 * announces the keys that differ. Each change rebuilds the whole list, so a setting put back to
 * its starting value drops out of it again.
 */
#include "VelaRestartPending.h"

#include "VelaServiceLog.h"
#include "VelaSettings.h"
#include "VelaSettingsTable.h"

VelaRestartPending::VelaRestartPending(QObject* parent)
    : QObject(parent)
    , m_atStart(restartSettings())
{
    // Queued: the setters hold their values only once they have announced them.
    connect(VelaSettings::instance(), &VelaSettings::settingChanged, this, &VelaRestartPending::update,
            Qt::QueuedConnection);
}

QStringList VelaRestartPending::pending() const
{
    return m_pending;
}

QVariantMap VelaRestartPending::status() const
{
    return {{"restartPending", m_pending}};
}

QVariantMap VelaRestartPending::restartSettings()
{
    QVariantMap values;
    const QVariantMap configuration = VelaSettings::instance()->configuration();
    for (auto value = configuration.constBegin(); value != configuration.constEnd(); ++value) {
        const VelaSetting* setting = VelaSettingsTable::findInConfiguration(value.key());
        if (setting && setting->needsRestart)
            values.insert(value.key(), value.value());
    }
    return values;
}

void VelaRestartPending::update()
{
    const QVariantMap now = restartSettings();
    QStringList pending;
    for (auto value = now.constBegin(); value != now.constEnd(); ++value) {
        // A key that was absent at the start yields an invalid QVariant here, which differs from a
        // valid value, so the key is listed too.
        if (m_atStart.value(value.key()) != value.value())
            pending << value.key();
    }
    // Both lists follow the map's key order, so a plain comparison is enough: a setting that goes
    // from 1 to 2 and then to 3 is announced once.
    if (pending == m_pending)
        return;
    m_pending = pending;
    if (!pending.isEmpty())
        qCInfo(velaService, "Settings waiting for a restart: %s", qUtf8Printable(pending.join(", ")));
    emit statusChanged(status());
}
