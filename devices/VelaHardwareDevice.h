#pragma once

#include "VelaTiming.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>

class UsbPrinterResponseReader;

// The byte pipe to one USB printer-class device, found by vendor and product id below
// "/sys/class/usbmisc" and opened as "/dev/usb/lpN"; both are looked up below the directory
// named by VELA_DEVICE_ROOT when that is set. A reader thread collects what the device sends.
class VelaHardwareDevice : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        // How often waitForData looks into the receive buffer.
        int dataPollMs = VelaTiming::ms(10);
        // How long closeDevice waits for the reader thread before it terminates it. A time-out,
        // not a delay (the reader ends at once when asked), so it keeps its value under
        // VELA_TIME_SCALE.
        unsigned long readerStopWaitMs = 100000;
    };
    static Timing& timing();

    explicit VelaHardwareDevice(quint32 usbId, QObject* parent = nullptr);
    ~VelaHardwareDevice() override;

    // The node of the first present device (ascending N) whose ids equal usbId, or empty.
    QString findDevicePath();
    bool openDevice();
    void closeDevice();
    bool sendToDevice(const char* data, std::size_t length);
    // Bytes moved out of the receive buffer, 0 when it is empty, -1 when there is no device. A
    // device that hung up (unplugged) gives -1 once its last bytes are taken; the link is then
    // closed and opens again when the device is back.
    qint32 readFromDevice(char* buffer, std::size_t maxLength);
    // True as soon as there are bytes to read, or the device has hung up (the read then fails).
    bool waitForData(qint32 timeoutMs);
    // Empties the receive buffer, for a late reply to an exchange given up; the count dropped.
    int discardReceived();

    quint32 usbId() const;

public slots:
    void injectNewData(const QByteArray& data);
    void readLinkClosed();

private:
    bool hasBufferedData();
    bool hasHungUp() const;

    std::unique_ptr<UsbPrinterResponseReader> m_reader;
    QString m_devicePath;
    QByteArray m_received;
    QMutex m_receiveLock;
    int m_handle = -1;
    const quint32 m_usbId;
};
