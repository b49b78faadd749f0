#pragma once

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSettings;

// The one process-wide settings store. Global keys live outside any group; the keys that depend on
// the connected hardware live in the INI group named after the active hardware setup. Every
// accessor runs under one lock, because entering the hardware group changes the shared store.
class VelaSettings : public QObject
{
    Q_OBJECT

public:
    // Tests may create further stores on the same file to see what a restart would see.
    VelaSettings();
    ~VelaSettings() override;

    // Created on first use (the entry point does that before anything else); never destroyed.
    static VelaSettings* instance();
    static bool exists();

    static QString basePath();
    // Replaces every ${NAME} by the environment variable NAME (unset variables give "").
    static QString expandPath(const QString& text);

    quint16 serverPort();
    void setServerPort(quint16 port);
    void setLogLevel(int level);
    QString logPath();
    void setLogPath(const QString& path);
    QString hardwareSetup();
    void setHardwareSetup(const QString& setup);
    QString sessionPath();
    void setSessionPath(const QString& path);
    QString queuePath();
    void setQueuePath(const QString& path);
    // The session, queue and log directories with their ${NAME} references expanded.
    QString sessionDirectory();
    QString queueDirectory();
    QString logDirectory();
    bool onlyLocal();
    void setOnlyLocal(bool onlyLocal);
    // Further names of this machine, in lower case, that a request may name as its Host when the
    // service listens beyond the loopback address; from the settings file only.
    QStringList serverNames();
    // The addresses and subnets ("192.168.7.0/24"), separated by commas, from which "/metrics"
    // may be read without a credential when the service listens beyond the loopback address.
    QString metricsAddresses();
    void setMetricsAddresses(const QString& addresses);
    // The most copies (qty) one entry of an order may ask for.
    int maxQuantity();
    void setMaxQuantity(int quantity);
    int orderRetainHours();
    void setOrderRetainHours(int hours);
    // Fewer prints left than this count as paper running low.
    int printsLeftWarning();
    void setPrintsLeftWarning(int prints);
    int stickerCutIncrease();
    void setStickerCutIncrease(int increase);
    bool stickerDrawCutPath();
    void setStickerDrawCutPath(bool draw);

    QString printerUSBDevice();
    void setPrinterUSBDevice(const QString& device);
    QString cutterUSBDevice();
    void setCutterUSBDevice(const QString& device);
    QString stickerCutterForce();
    void setStickerCutterForce(const QString& force);
    int stickerCutterSpeed();
    void setStickerCutterSpeed(int speed);
    int stickerNoseHeight();
    void setStickerNoseHeight(int height);
    int stickerNoseMiddle();
    void setStickerNoseMiddle(int middle);
    int stickerNoseStrength();
    void setStickerNoseStrength(int strength);
    int stickerNoseTopWidth();
    void setStickerNoseTopWidth(int width);
    int stickerNoseWidth();
    void setStickerNoseWidth(int width);
    int stickerPaperSize();
    void setStickerPaperSize(int size);

    // The knife offset (cutter steps) that the last calibration of the cutter with this serial
    // number found, and when; false when that cutter was never calibrated. Kept outside the
    // hardware setups: the offset belongs to the cutter, whatever setup it is used in.
    bool knifeCalibration(const QString& serial, QPoint& offset, QDateTime& calibrated);
    // Keeps a calibration of that cutter, replacing the one before, and writes it to disk at once.
    void setKnifeCalibration(const QString& serial, const QPoint& offset, const QDateTime& calibrated);

    // The configuration as the REST API serves and accepts it (VelaSettingsConfiguration). A map
    // with a value that its setting does not take changes nothing: false, and problem names each
    // such key and its range. Keys that name no setting are passed over.
    QVariantMap configuration();
    bool setConfiguration(const QVariantMap& configuration, QString* problem = nullptr);
    // The keys of settings that only the settings file sets (VelaSetting::fileOnly) whose value
    // the map would change; setConfiguration() leaves such settings alone.
    QStringList fileOnlyChanges(const QVariantMap& configuration);

    // What the start found wrong in the settings file and replaced by the defaults.
    QStringList startWarnings();

    // Writes the store to disk now.
    void sync();
    // Reads the file again, as after an edit while the service runs: a bad value is replaced by its
    // default with a warning, every setting that changed is announced, and the log follows a new
    // logPath at once. A changed value is taken as if set through its setter.
    void reload();

signals:
    // A setting of the table took a new value; key is its key in the settings file.
    void settingChanged(const QString& key);

private:
    void replaceInvalidValues();
    // Every setting of the table as it reads now.
    QVariantMap tableValues();
    // The checked value of a setting of the table, its default when the file holds none or a bad one.
    QVariant stored(const char* key);
    // Writes a value its setting takes; false, with a warning and nothing written, for another.
    bool store(const char* key, const QVariant& value);
    void applyHardwareSetupTable(const QString& setup);
    static QString knifeCalibrationGroup(const QString& serial);

    QSettings* m_store;
    quint16 m_port = 0;
    int m_logLevel = -1;
    QString m_logPath;
    QString m_hardwareSetup;
    QStringList m_startWarnings;
    QRecursiveMutex m_lock;
};
