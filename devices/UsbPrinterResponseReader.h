#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

// Reads everything a USB printer-class device sends and hands it on in chunks of at most
// 1024 bytes. The thread blocks in poll() on the device and on a wake-up descriptor, so a stop
// request ends it at once.
class UsbPrinterResponseReader : public QThread
{
    Q_OBJECT

public:
    // Reads through its own duplicate of the link's descriptor: usblp allows one open per node.
    UsbPrinterResponseReader(const QString& devicePath, int deviceFd, QObject* parent = nullptr);
    ~UsbPrinterResponseReader() override;

    bool openForRead(const QString& devicePath, int deviceFd);

    // Wakes the thread; it leaves its loop and closes its device descriptor.
    void requestStop();
    // Whether the thread has ended because the device hung up or failed (unplugged, gone), not
    // because it was asked to stop. Safe from any thread.
    bool hasHungUp() const;

signals:
    void newData(const QByteArray& data);

protected:
    void run() override;

private:
    enum class Wait { Readable, HungUp, Stop, Failed };

    Wait waitForInput();
    bool readChunk(bool hungUp);
    void closeDeviceDescriptor();

    // The device descriptor belongs to the running thread, which closes it when it leaves; the
    // wake-up descriptor lives as long as the object, so a stop request never races its close.
    int m_fd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_hungUp{false};
};
