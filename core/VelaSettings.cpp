/*
 * Holds the settings in an INI file and hands them out checked. Reads go through stored() and
 * writes through store(); both find the setting in the table, validate the value and enter the
 * hardware group if its scope asks for that. Port, log level, log path and hardware setup are also
 * held in members, which their setters update only after store() has accepted the value. The lock
 * is recursive because those setters call store() while holding it. Knife calibrations are not in
 * the table: they have groups of their own and send no settingChanged.
 */
#include "VelaSettings.h"

#include "UseHardwareSetupGroup.h"
#include "VelaHardwareSetups.h"
#include "VelaIdentity.h"
#include "VelaLog.h"
#include "VelaSettingsConfiguration.h"
#include "VelaSettingsTable.h"

#include <QDir>
#include <QMutexLocker>
#include <QRegExp>
#include <QSettings>
#include <QUrl>

namespace {

// A variable whose value refers to itself would otherwise be expanded without end.
constexpr int maximumExpansions = 64;

// Set only once the constructor has returned, so exists() is still false for code that runs during
// construction.
VelaSettings* settingsInstance = nullptr;

} // namespace

VelaSettings::VelaSettings()
    : m_store(new QSettings(QSettings::IniFormat, QSettings::UserScope, VelaIdentity::settingsOrganization(),
                            VelaIdentity::settingsApplication()))
{
    // The order matters: bad values are replaced before the directories are made from them. The
    // setters then fill the held members, the hardware setup last, since until then
    // m_hardwareSetup is empty and stored() has no group to enter for hardware values.
    replaceInvalidValues();
    QDir().mkpath(sessionDirectory());
    QDir().mkpath(queueDirectory());
    setServerPort(quint16(stored("serverPort").toInt()));
    setLogLevel(stored("logLevel").toInt());
    setLogPath(stored("logPath").toString());
    setHardwareSetup(stored("hardwareSetup").toString());
}

VelaSettings::~VelaSettings()
{
    m_store->sync();
    delete m_store;
}

VelaSettings* VelaSettings::instance()
{
    // Nothing the constructor calls may call instance(): entering this initialisation again from
    // within itself is undefined behaviour.
    static VelaSettings* const settings = settingsInstance = new VelaSettings;
    return settings;
}

bool VelaSettings::exists()
{
    return settingsInstance != nullptr;
}

QString VelaSettings::basePath()
{
    return QStringLiteral("${XDG_DATA_HOME}/%1/%2/")
        .arg(VelaIdentity::settingsOrganization(), VelaIdentity::settingsApplication());
}

QString VelaSettings::expandPath(const QString& text)
{
    static const QRegExp reference(QStringLiteral("\\$\\{([^}]+)\\}"));
    QString result = text;
    for (int round = 0; round < maximumExpansions; ++round) {
        // Matching stores the captures in the QRegExp itself, so each round works on a copy and
        // the shared static one stays unchanged between threads.
        QRegExp match = reference;
        if (match.indexIn(result) < 0)
            break;
        const QString value = QString::fromUtf8(qgetenv(match.cap(1).toLatin1().constData()));
        // Replaces each occurrence of this reference at once; the next round searches from the
        // start again, so references inside the value are expanded too. With X set to "${X}/a" the
        // text grows by "/a" a round until the limit ends it, and the last reference stays in the
        // result.
        result.replace(match.cap(0), value);
    }
    return result;
}

// Global values first: the hardware values are those of the group that the checked setup names.
void VelaSettings::replaceInvalidValues()
{
    QMutexLocker locker(&m_lock);
    for (const VelaSetting::Scope scope : {VelaSetting::Global, VelaSetting::HardwareSetup}) {
        const QString group = scope == VelaSetting::Global ? QString() : stored("hardwareSetup").toString();
        UseHardwareSetupGroup inGroup(m_store, group);
        for (const VelaSetting& setting : VelaSettingsTable::all()) {
            const QVariant value = m_store->value(setting.name());
            QString problem;
            // A key missing from the file is left missing, as stored() supplies its default
            // anyway.
            if (setting.scope != scope || !value.isValid() || setting.validated(value, &problem).isValid())
                continue;
            const QString warning = QStringLiteral("VelaSettings: %1 %2 in the settings file; using the default %3")
                                        .arg(setting.name(), problem, setting.defaultValue().toString());
            qWarning("%s", qUtf8Printable(warning));
            m_startWarnings.append(warning);
            // Written directly, not through store(): that would enter the group of
            // m_hardwareSetup, which is still empty at the start, while the right group is already
            // open here. No settingChanged is sent; reload() finds the difference by comparing.
            m_store->setValue(setting.name(), setting.defaultValue());
        }
    }
}

void VelaSettings::reload()
{
    const QVariantMap before = tableValues();
    {
        // The lock must be free again before the setters below run, because setLogPath() may not
        // hold it while it closes the log.
        QMutexLocker locker(&m_lock);
        m_store->sync();
    }
    replaceInvalidValues();
    // The held values follow the file as they follow the API; the port and the setup still wait
    // for the next start to be used.
    setServerPort(quint16(stored("serverPort").toInt()));
    setLogLevel(stored("logLevel").toInt());
    setLogPath(stored("logPath").toString());
    setHardwareSetup(stored("hardwareSetup").toString());
    const QVariantMap after = tableValues();
    // after was read with the new setup in force, so a change of setup also announces the hardware
    // values that differ between the two groups. Signals go out without the lock, over a copy that
    // a listener cannot disturb.
    for (auto value = after.constBegin(); value != after.constEnd(); ++value) {
        if (before.value(value.key()) != value.value())
            emit settingChanged(value.key());
    }
}

QVariantMap VelaSettings::tableValues()
{
    QVariantMap values;
    for (const VelaSetting& setting : VelaSettingsTable::all())
        values.insert(setting.name(), stored(setting.key));
    return values;
}

QStringList VelaSettings::startWarnings()
{
    QMutexLocker locker(&m_lock);
    return m_startWarnings;
}

// A value that is not valid (the file was edited while the service ran) reads as the default.
QVariant VelaSettings::stored(const char* key)
{
    const VelaSetting* setting = VelaSettingsTable::find(QLatin1String(key));
    Q_ASSERT(setting);
    QMutexLocker locker(&m_lock);
    const bool inGroup = setting->scope == VelaSetting::HardwareSetup;
    UseHardwareSetupGroup group(m_store, inGroup ? m_hardwareSetup : QString());
    const QVariant value = m_store->value(setting->name());
    // An INI file gives back texts, so validated() also restores the type: "168" read from the
    // file becomes the number 168 for an Integer.
    const QVariant checked = value.isValid() ? setting->validated(value) : QVariant();
    return checked.isValid() ? checked : setting->defaultValue();
}

bool VelaSettings::store(const char* key, const QVariant& value)
{
    const VelaSetting* setting = VelaSettingsTable::find(QLatin1String(key));
    Q_ASSERT(setting);
    QString problem;
    const QVariant checked = setting->validated(value, &problem);
    if (!checked.isValid()) {
        qWarning("VelaSettings: %s %s; the setting stays as it was", key, qUtf8Printable(problem));
        return false;
    }
    {
        QMutexLocker locker(&m_lock);
        const bool inGroup = setting->scope == VelaSetting::HardwareSetup;
        UseHardwareSetupGroup group(m_store, inGroup ? m_hardwareSetup : QString());
        // Writes the checked form rather than the caller's, so a number given for an IntegerText
        // is stored as text.
        m_store->setValue(setting->name(), checked);
    }
    // Sent for each accepted write, even of an equal value; only the setters of the held members
    // compare first.
    emit settingChanged(setting->name());
    return true;
}

quint16 VelaSettings::serverPort()
{
    QMutexLocker locker(&m_lock);
    return m_port;
}

void VelaSettings::setServerPort(quint16 port)
{
    QMutexLocker locker(&m_lock);
    if (port == m_port || !store("serverPort", port))
        return;
    m_port = port;
}

void VelaSettings::setLogLevel(int level)
{
    {
        QMutexLocker locker(&m_lock);
        if (level == m_logLevel || !store("logLevel", level))
            return;
        m_logLevel = level;
    }
    // Called after the lock is released, and only for a level that was new and accepted.
    useLogLevel(level);
}

QString VelaSettings::logPath()
{
    QMutexLocker locker(&m_lock);
    return m_logPath;
}

void VelaSettings::setLogPath(const QString& path)
{
    bool closeOpenLog = false;
    {
        QMutexLocker locker(&m_lock);
        if (path == m_logPath || !store("logPath", path))
            return;
        QDir().mkpath(expandPath(path));
        // Must be read before m_logPath is overwritten. It is false while no path has been held
        // yet, as there is then no earlier log to close.
        closeOpenLog = !m_logPath.isEmpty();
        m_logPath = path;
    }
    // The log handler reads the log path under the log lock, so the settings lock must not be held
    // while the log lock is taken here.
    if (closeOpenLog)
        closeLogFile();
}

QString VelaSettings::hardwareSetup()
{
    QMutexLocker locker(&m_lock);
    return m_hardwareSetup;
}

void VelaSettings::setHardwareSetup(const QString& setup)
{
    QMutexLocker locker(&m_lock);
    if (setup == m_hardwareSetup || !store("hardwareSetup", setup))
        return;
    // Must come before the preset is applied: its setters write into the group named by
    // m_hardwareSetup, and would otherwise change the values of the setup just left.
    m_hardwareSetup = setup;
    applyHardwareSetupTable(setup);
}

void VelaSettings::applyHardwareSetupTable(const QString& setup)
{
    // A setup without a preset keeps what its group holds. For one with a preset, these five
    // values are overwritten whenever the setup is applied, which includes each start, as
    // m_hardwareSetup is empty then.
    const VelaHardwareSetups::Preset* preset = VelaHardwareSetups::find(setup);
    if (!preset)
        return;
    setCutterUSBDevice(QLatin1String(preset->cutterUSBDevice));
    setPrinterUSBDevice(QLatin1String(preset->printerUSBDevice));
    setStickerNoseWidth(preset->noseWidth);
    setStickerNoseStrength(preset->noseStrength);
    setStickerNoseMiddle(preset->noseMiddle);
}

QString VelaSettings::sessionPath()
{
    return stored("sessionPath").toString();
}

// Like the other plain setters, this drops the result of store(): a refused value leaves the old
// one in place with only a warning. It makes no directory either; the constructor does that at the
// start.
void VelaSettings::setSessionPath(const QString& path)
{
    store("sessionPath", path);
}

QString VelaSettings::queuePath()
{
    return stored("queuePath").toString();
}

void VelaSettings::setQueuePath(const QString& path)
{
    store("queuePath", path);
}

// Expanded anew at each call, so the result follows the environment, while sessionPath() returns
// the text with its references.
QString VelaSettings::sessionDirectory()
{
    return expandPath(sessionPath());
}

QString VelaSettings::queueDirectory()
{
    return expandPath(queuePath());
}

QString VelaSettings::logDirectory()
{
    return expandPath(logPath());
}

bool VelaSettings::onlyLocal()
{
    return stored("onlyLocal").toBool();
}

void VelaSettings::setOnlyLocal(bool onlyLocal)
{
    store("onlyLocal", onlyLocal);
}

QStringList VelaSettings::serverNames()
{
    QStringList names;
    // Empty parts are skipped, so an empty setting gives an empty list; "Kiosk.local, Print" gives
    // "kiosk.local" and "print".
    for (const QString& name : stored("serverNames").toString().split(',', Qt::SkipEmptyParts))
        names.append(name.trimmed().toLower());
    return names;
}

QString VelaSettings::metricsAddresses()
{
    return stored("metricsAddresses").toString();
}

void VelaSettings::setMetricsAddresses(const QString& addresses)
{
    store("metricsAddresses", addresses);
}

int VelaSettings::maxQuantity()
{
    return stored("maxQuantity").toInt();
}

void VelaSettings::setMaxQuantity(int quantity)
{
    store("maxQuantity", quantity);
}

int VelaSettings::orderRetainHours()
{
    return stored("orderRetainHours").toInt();
}

void VelaSettings::setOrderRetainHours(int hours)
{
    store("orderRetainHours", hours);
}

int VelaSettings::printsLeftWarning()
{
    return stored("printsLeftWarning").toInt();
}

void VelaSettings::setPrintsLeftWarning(int prints)
{
    store("printsLeftWarning", prints);
}

int VelaSettings::stickerCutIncrease()
{
    return stored("stickerCutIncrease").toInt();
}

void VelaSettings::setStickerCutIncrease(int increase)
{
    store("stickerCutIncrease", increase);
}

bool VelaSettings::stickerDrawCutPath()
{
    return stored("stickerDrawCutPath").toBool();
}

void VelaSettings::setStickerDrawCutPath(bool draw)
{
    store("stickerDrawCutPath", draw);
}

QString VelaSettings::printerUSBDevice()
{
    return stored("printerUSBDevice").toString();
}

void VelaSettings::setPrinterUSBDevice(const QString& device)
{
    store("printerUSBDevice", device);
}

QString VelaSettings::cutterUSBDevice()
{
    return stored("cutterUSBDevice").toString();
}

void VelaSettings::setCutterUSBDevice(const QString& device)
{
    store("cutterUSBDevice", device);
}

// The key differs from the method's name by its suffix; getter, setter and table must spell it
// alike, as stored() and store() look it up by this text.
QString VelaSettings::stickerCutterForce()
{
    return stored("stickerCutterForce_Vela").toString();
}

void VelaSettings::setStickerCutterForce(const QString& force)
{
    store("stickerCutterForce_Vela", force);
}

int VelaSettings::stickerCutterSpeed()
{
    return stored("stickerCutterSpeed").toInt();
}

void VelaSettings::setStickerCutterSpeed(int speed)
{
    store("stickerCutterSpeed", speed);
}

int VelaSettings::stickerNoseHeight()
{
    return stored("stickerNoseHeight").toInt();
}

void VelaSettings::setStickerNoseHeight(int height)
{
    store("stickerNoseHeight", height);
}

int VelaSettings::stickerNoseMiddle()
{
    return stored("stickerNoseMiddle").toInt();
}

void VelaSettings::setStickerNoseMiddle(int middle)
{
    store("stickerNoseMiddle", middle);
}

int VelaSettings::stickerNoseStrength()
{
    return stored("stickerNoseStrength").toInt();
}

void VelaSettings::setStickerNoseStrength(int strength)
{
    store("stickerNoseStrength", strength);
}

int VelaSettings::stickerNoseTopWidth()
{
    return stored("stickerNoseTopWidth").toInt();
}

// Like the nose height, and unlike its width, strength and middle, this value is not touched by
// applyHardwareSetupTable().
void VelaSettings::setStickerNoseTopWidth(int width)
{
    store("stickerNoseTopWidth", width);
}

int VelaSettings::stickerNoseWidth()
{
    return stored("stickerNoseWidth").toInt();
}

void VelaSettings::setStickerNoseWidth(int width)
{
    store("stickerNoseWidth", width);
}

int VelaSettings::stickerPaperSize()
{
    return stored("stickerPaperSize").toInt();
}

void VelaSettings::setStickerPaperSize(int size)
{
    store("stickerPaperSize", size);
}

// A serial number is the cutter's own text: encoded, no slash in it can open a group of its own.
QString VelaSettings::knifeCalibrationGroup(const QString& serial)
{
    return QStringLiteral("knifeCalibration/") + QString::fromLatin1(QUrl::toPercentEncoding(serial));
}

bool VelaSettings::knifeCalibration(const QString& serial, QPoint& offset, QDateTime& calibrated)
{
    if (serial.isEmpty())
        return false;
    QMutexLocker locker(&m_lock);
    m_store->beginGroup(knifeCalibrationGroup(serial));
    // An offset of 0 is a valid result, so these flags, not the numbers, tell a missing or
    // unreadable entry.
    bool okX = false;
    bool okY = false;
    const int x = m_store->value("knifeOffsetX").toInt(&okX);
    const int y = m_store->value("knifeOffsetY").toInt(&okY);
    const QDateTime when = QDateTime::fromString(m_store->value("calibrated").toString(), Qt::ISODate);
    m_store->endGroup();
    // Tested after endGroup(), so no path leaves the group open for the next reader. On false,
    // offset and calibrated keep the caller's values; an unreadable date alone still gives true,
    // with an invalid calibrated.
    if (!okX || !okY)
        return false;
    offset = QPoint(x, y);
    calibrated = when;
    return true;
}

void VelaSettings::setKnifeCalibration(const QString& serial, const QPoint& offset, const QDateTime& calibrated)
{
    if (serial.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    m_store->beginGroup(knifeCalibrationGroup(serial));
    m_store->setValue("knifeOffsetX", offset.x());
    m_store->setValue("knifeOffsetY", offset.y());
    // Stored in UTC, so the text ends in "Z" and reads back as the same instant in whatever time
    // zone; fractions of a second are dropped.
    m_store->setValue("calibrated", calibrated.toUTC().toString(Qt::ISODate));
    m_store->endGroup();
    // A calibration is rare and costs a sheet: a power cut right after it must not lose it.
    m_store->sync();
}

QVariantMap VelaSettings::configuration()
{
    // One lock for the whole map: no value changes while it is read.
    QMutexLocker locker(&m_lock);
    return VelaSettingsConfiguration::of(*this);
}

bool VelaSettings::setConfiguration(const QVariantMap& configuration, QString* problem)
{
    return VelaSettingsConfiguration::apply(*this, configuration, problem);
}

QStringList VelaSettings::fileOnlyChanges(const QVariantMap& configuration)
{
    return VelaSettingsConfiguration::fileOnlyChanges(*this, configuration);
}

void VelaSettings::sync()
{
    // QSettings also takes in outside edits of the file here. Unlike reload(), this neither
    // announces them nor updates the held members.
    QMutexLocker locker(&m_lock);
    m_store->sync();
}
