#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstddef>

class VelaHardwareDevice;

// Base of every hardware driver: owns the USB link to its device and the service-enabled flag
// that the API switches through enableService.
class VelaDevice : public QObject
{
    Q_OBJECT

public:
    // Creates the link and enables the driver at once, which opens the device when it is present.
    explicit VelaDevice(quint32 usbId, QObject* parent = nullptr);
    ~VelaDevice() override;

    bool openDevice();
    void closeDevice();
    bool sendToDevice(const char* data, std::size_t length);
    qint32 readFromDevice(char* buffer, std::size_t maxLength);
    bool waitForData(qint32 timeoutMs);

    quint32 getUsbId() const;
    // Safe from any thread: depends only on the id fixed at construction.
    int getDeviceType() const;
    static int deviceType(quint32 usbId);
    static QString deviceTypeName(int type);

    bool isEnabled() const;
    VelaHardwareDevice* link() const;

signals:
    void enableService(bool enable);
    void statusChanged(const QVariantMap& status);

public slots:
    void setServiceEnabled(bool enable);

private:
    VelaHardwareDevice* m_link;
    bool m_enabled = false;
};
