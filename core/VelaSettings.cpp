#include "VelaSettings.h"

#include "UseHardwareSetupGroup.h"
#include "VelaIdentity.h"
#include "VelaLog.h"

#include <QDir>
#include <QMutexLocker>
#include <QRegExp>
#include <QSettings>
#include <QUrl>

namespace {

// A variable whose value refers to itself would otherwise be expanded without end.
constexpr int maximumExpansions = 64;

struct HardwareSetupRow
{
    const char* name;
    const char* cutterUSBDevice;
    const char* printerUSBDevice;
    int noseWidth;
    int noseStrength;
    int noseMiddle;
};

constexpr HardwareSetupRow hardwareSetups[] = {
    {"Vela_DS620", "f1e7:5c04", "1452:8b01", 100, 6, 0},
    {"Vela_DS620ST", "f1e7:5c04", "1452:8b02", 100, 6, 0},
    {"Orla_CX", "f1e7:5cc3", "1343:0003", 200, 6, 1},
};

const HardwareSetupRow* findHardwareSetup(const QString& name)
{
    for (const HardwareSetupRow& row : hardwareSetups) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

VelaSettings* settingsInstance = nullptr;

} // namespace

VelaSettings::VelaSettings()
    : m_store(new QSettings(QSettings::IniFormat, QSettings::UserScope, VelaIdentity::settingsOrganization(),
                           VelaIdentity::settingsApplication()))
{
    QDir().mkpath(sessionDirectory());
    QDir().mkpath(queueDirectory());
    setServerPort(quint16(globalValue("serverPort", "28080").toInt()));
    setLogLevel(globalValue("logLevel", "0").toInt());
    setLogPath(globalValue("logPath", basePath() + "log").toString());
    setHardwareSetup(globalValue("hardwareSetup", "Vela_DS620").toString());
}

VelaSettings::~VelaSettings()
{
    m_store->sync();
    delete m_store;
}

VelaSettings* VelaSettings::instance()
{
    static VelaSettings* const settings = settingsInstance = new VelaSettings;
    return settings;
}

bool VelaSettings::exists()
{
    return settingsInstance != nullptr;
}

QString VelaSettings::basePath()
{
    return QStringLiteral("${XDG_DATA_HOME}/%1/%2/").arg(VelaIdentity::settingsOrganization(),
                                                      VelaIdentity::settingsApplication());
}

QString VelaSettings::expandPath(const QString& text)
{
    static const QRegExp reference(QStringLiteral("\\$\\{([^}]+)\\}"));
    QString result = text;
    for (int round = 0; round < maximumExpansions; ++round) {
        QRegExp match = reference;
        if (match.indexIn(result) < 0)
            break;
        const QString value = QString::fromUtf8(qgetenv(match.cap(1).toLatin1().constData()));
        result.replace(match.cap(0), value);
    }
    return result;
}

QVariant VelaSettings::globalValue(const QString& key, const QVariant& defaultValue)
{
    QMutexLocker locker(&m_lock);
    return m_store->value(key, defaultValue);
}

void VelaSettings::setGlobalValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    m_store->setValue(key, value);
}

QVariant VelaSettings::hardwareValue(const QString& key, const QVariant& defaultValue)
{
    QMutexLocker locker(&m_lock);
    UseHardwareSetupGroup group(m_store, m_hardwareSetup);
    return m_store->value(key, defaultValue);
}

void VelaSettings::setHardwareValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    UseHardwareSetupGroup group(m_store, m_hardwareSetup);
    m_store->setValue(key, value);
}

quint16 VelaSettings::serverPort()
{
    QMutexLocker locker(&m_lock);
    return m_port;
}

void VelaSettings::setServerPort(quint16 port)
{
    QMutexLocker locker(&m_lock);
    if (port == m_port)
        return;
    m_store->setValue("serverPort", port);
    m_port = port;
}

void VelaSettings::setLogLevel(int level)
{
    QMutexLocker locker(&m_lock);
    if (level == m_logLevel)
        return;
    m_store->setValue("logLevel", level);
    m_logLevel = level;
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
        if (path == m_logPath)
            return;
        m_store->setValue("logPath", path);
        QDir().mkpath(expandPath(path));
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
    if (setup == m_hardwareSetup)
        return;
    m_hardwareSetup = setup;
    m_store->setValue("hardwareSetup", setup);
    applyHardwareSetupTable(setup);
}

void VelaSettings::applyHardwareSetupTable(const QString& setup)
{
    const HardwareSetupRow* row = findHardwareSetup(setup);
    if (!row)
        return;
    setCutterUSBDevice(QLatin1String(row->cutterUSBDevice));
    setPrinterUSBDevice(QLatin1String(row->printerUSBDevice));
    setStickerNoseWidth(row->noseWidth);
    setStickerNoseStrength(row->noseStrength);
    setStickerNoseMiddle(row->noseMiddle);
}

QString VelaSettings::sessionPath()
{
    return globalValue("sessionPath", basePath() + "sessions").toString();
}

void VelaSettings::setSessionPath(const QString& path)
{
    setGlobalValue("sessionPath", path);
}

QString VelaSettings::queuePath()
{
    return globalValue("queuePath", basePath() + "queue").toString();
}

void VelaSettings::setQueuePath(const QString& path)
{
    setGlobalValue("queuePath", path);
}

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
    return globalValue("onlyLocal", "true").toBool();
}

void VelaSettings::setOnlyLocal(bool onlyLocal)
{
    setGlobalValue("onlyLocal", onlyLocal);
}

int VelaSettings::orderRetainHours()
{
    return globalValue("orderRetainHours", "168").toInt();
}

void VelaSettings::setOrderRetainHours(int hours)
{
    setGlobalValue("orderRetainHours", hours);
}

int VelaSettings::printsLeftWarning()
{
    return globalValue("printsLeftWarning", "50").toInt();
}

void VelaSettings::setPrintsLeftWarning(int prints)
{
    setGlobalValue("printsLeftWarning", prints);
}

int VelaSettings::stickerCutIncrease()
{
    return globalValue("stickerCutIncrease", "16").toInt();
}

void VelaSettings::setStickerCutIncrease(int increase)
{
    setGlobalValue("stickerCutIncrease", increase);
}

bool VelaSettings::stickerDrawCutPath()
{
    return globalValue("stickerDrawCutPath", "false").toBool();
}

void VelaSettings::setStickerDrawCutPath(bool draw)
{
    setGlobalValue("stickerDrawCutPath", draw);
}

QString VelaSettings::printerUSBDevice()
{
    return hardwareValue("printerUSBDevice", "1343:0003").toString();
}

void VelaSettings::setPrinterUSBDevice(const QString& device)
{
    setHardwareValue("printerUSBDevice", device);
}

QString VelaSettings::cutterUSBDevice()
{
    return hardwareValue("cutterUSBDevice", "f1e7:5c04").toString();
}

void VelaSettings::setCutterUSBDevice(const QString& device)
{
    setHardwareValue("cutterUSBDevice", device);
}

QString VelaSettings::stickerCutterForce()
{
    return hardwareValue("stickerCutterForce_Vela", "220").toString();
}

void VelaSettings::setStickerCutterForce(const QString& force)
{
    setHardwareValue("stickerCutterForce_Vela", force);
}

int VelaSettings::stickerCutterSpeed()
{
    return hardwareValue("stickerCutterSpeed", 300).toInt();
}

void VelaSettings::setStickerCutterSpeed(int speed)
{
    setHardwareValue("stickerCutterSpeed", speed);
}

int VelaSettings::stickerNoseHeight()
{
    return hardwareValue("stickerNoseHeight", 60).toInt();
}

void VelaSettings::setStickerNoseHeight(int height)
{
    setHardwareValue("stickerNoseHeight", height);
}

int VelaSettings::stickerNoseMiddle()
{
    return hardwareValue("stickerNoseMiddle", 0).toInt();
}

void VelaSettings::setStickerNoseMiddle(int middle)
{
    setHardwareValue("stickerNoseMiddle", middle);
}

int VelaSettings::stickerNoseStrength()
{
    return hardwareValue("stickerNoseStrength", 6).toInt();
}

void VelaSettings::setStickerNoseStrength(int strength)
{
    setHardwareValue("stickerNoseStrength", strength);
}

int VelaSettings::stickerNoseTopWidth()
{
    return hardwareValue("stickerNoseTopWidth", 120).toInt();
}

void VelaSettings::setStickerNoseTopWidth(int width)
{
    setHardwareValue("stickerNoseTopWidth", width);
}

int VelaSettings::stickerNoseWidth()
{
    return hardwareValue("stickerNoseWidth", 200).toInt();
}

void VelaSettings::setStickerNoseWidth(int width)
{
    setHardwareValue("stickerNoseWidth", width);
}

int VelaSettings::stickerPaperSize()
{
    return hardwareValue("stickerPaperSize", "124").toInt();
}

void VelaSettings::setStickerPaperSize(int size)
{
    setHardwareValue("stickerPaperSize", size);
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
    bool okX = false;
    bool okY = false;
    const int x = m_store->value("knifeOffsetX").toInt(&okX);
    const int y = m_store->value("knifeOffsetY").toInt(&okY);
    const QDateTime when = QDateTime::fromString(m_store->value("calibrated").toString(), Qt::ISODate);
    m_store->endGroup();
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
    m_store->setValue("calibrated", calibrated.toUTC().toString(Qt::ISODate));
    m_store->endGroup();
    // A calibration is rare and costs a sheet: a power cut right after it must not lose it.
    m_store->sync();
}

QVariantMap VelaSettings::configuration()
{
    QMutexLocker locker(&m_lock);
    return {
        {"hardwareSetup", hardwareSetup()},
        {"sessionDirectory", sessionPath()},
        {"queueDirectory", queuePath()},
        {"logDirectory", logPath()},
        {"serverPort", int(serverPort())},
        {"onlyLocal", onlyLocal()},
        {"stickerDrawCutPath", stickerDrawCutPath()},
        {"stickerCutIncrease", stickerCutIncrease()},
        {"stickerPaperSize", stickerPaperSize()},
        {"stickerNoseWidth", stickerNoseWidth()},
        {"stickerNoseTopWidth", stickerNoseTopWidth()},
        {"stickerNoseHeight", stickerNoseHeight()},
        {"stickerNoseStrength", stickerNoseStrength()},
        {"stickerCutterSpeed", stickerCutterSpeed()},
        {"stickerCutterForce_Vela", stickerCutterForce()},
        {"stickerNoseMiddle", stickerNoseMiddle()},
        {"printerUSBDevice", printerUSBDevice()},
        {"cutterUSBDevice", cutterUSBDevice()},
        {"orderRetainHours", orderRetainHours()},
        {"printsLeftWarning", printsLeftWarning()},
        {"configPath", basePath()},
    };
}

void VelaSettings::setConfiguration(const QVariantMap& configuration)
{
    // Row order matters: a new hardware setup writes its table first, so the map's own hardware
    // values then land in the new group. Values equal to the current ones are not written, so that
    // sending back what configuration() gave leaves the file as it is.
    const auto it = configuration.constFind("hardwareSetup");
    if (it != configuration.constEnd())
        setHardwareSetup(it.value().toString());
    const QVariantMap current = this->configuration();
    const auto apply = [&](const char* key, auto convert, auto setter) {
        const auto value = configuration.constFind(QLatin1String(key));
        if (value == configuration.constEnd())
            return;
        const auto converted = convert(value.value());
        const auto held = current.constFind(QLatin1String(key));
        if (held == current.constEnd() || convert(held.value()) != converted)
            (this->*setter)(converted);
    };
    const auto text = [](const QVariant& v) { return v.toString(); };
    const auto number = [](const QVariant& v) { return v.toInt(); };
    const auto flag = [](const QVariant& v) { return v.toBool(); };
    const auto port = [](const QVariant& v) { return quint16(v.toInt()); };
    apply("sessionDirectory", text, &VelaSettings::setSessionPath);
    apply("queueDirectory", text, &VelaSettings::setQueuePath);
    apply("logDirectory", text, &VelaSettings::setLogPath);
    apply("logLevel", number, &VelaSettings::setLogLevel);
    apply("serverPort", port, &VelaSettings::setServerPort);
    apply("onlyLocal", flag, &VelaSettings::setOnlyLocal);
    apply("stickerDrawCutPath", flag, &VelaSettings::setStickerDrawCutPath);
    apply("stickerCutIncrease", number, &VelaSettings::setStickerCutIncrease);
    apply("stickerPaperSize", number, &VelaSettings::setStickerPaperSize);
    apply("stickerNoseWidth", number, &VelaSettings::setStickerNoseWidth);
    apply("stickerNoseTopWidth", number, &VelaSettings::setStickerNoseTopWidth);
    apply("stickerNoseHeight", number, &VelaSettings::setStickerNoseHeight);
    apply("stickerNoseStrength", number, &VelaSettings::setStickerNoseStrength);
    apply("stickerCutterSpeed", number, &VelaSettings::setStickerCutterSpeed);
    apply("stickerCutterForce_Vela", text, &VelaSettings::setStickerCutterForce);
    apply("stickerNoseMiddle", number, &VelaSettings::setStickerNoseMiddle);
    apply("printerUSBDevice", text, &VelaSettings::setPrinterUSBDevice);
    apply("cutterUSBDevice", text, &VelaSettings::setCutterUSBDevice);
    apply("orderRetainHours", number, &VelaSettings::setOrderRetainHours);
    apply("printsLeftWarning", number, &VelaSettings::setPrintsLeftWarning);
}

void VelaSettings::sync()
{
    QMutexLocker locker(&m_lock);
    m_store->sync();
}
