#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// One simulated USB printer-class device: a pseudo-terminal in raw mode whose slave side is
// published as "/dev/usb/lpN" below the device root, together with the sysfs entries through
// which the service finds it. Unplugging removes both; plugging back creates a fresh terminal.
class SimUsbPort : public QObject
{
    Q_OBJECT

public:
    struct Identity
    {
        QString name; // what the control channel and the log call it, e.g. "printer"
        quint16 vendorId;
        quint16 productId;
        int node; // N of lpN
        QString location; // USB bus path, e.g. "1-1"
    };

    SimUsbPort(const QString& root, const Identity& identity, QObject* parent = nullptr);
    ~SimUsbPort() override;

    const Identity& identity() const;
    QString devicePath() const;
    bool isPlugged() const;

    bool plug();
    void unplug();
    // Queues bytes for the host; they go out as the terminal takes them.
    void send(const QByteArray& data);
    // A port that does not read leaves the host's bytes in the terminal, whose writes then block
    // once it is full, as a device that has stopped taking data. Plugging in again reads.
    void setReading(bool reading);
    bool isReading() const;

signals:
    void received(const QByteArray& data);
    void pluggedChanged(bool plugged);

private:
    bool openTerminal();
    void closeTerminal();
    bool publishEntries();
    void removeEntries();
    void readAvailable();
    void writePending();
    QString interfaceDir() const;
    QString usbDeviceDir() const;
    QString classEntry() const;

    const QString m_root;
    const Identity m_identity;
    int m_master = -1;
    int m_slaveKeeper = -1;
    QString m_slavePath;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_pending;
    bool m_reading = true;
};
