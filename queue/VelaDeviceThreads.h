#pragma once

#include <QString>

class AbstractCutter;
class QObject;
class QThread;
class VelaPrinter_DNP;

// The photo printer and the sticker cutter, each in a thread of its own ("PrinterThread",
// "CutterThread"): made for the USB ids of the settings, moved to their threads, and each deleted
// in its own thread once that has ended. The cutter's thread ends first, since the cutter may
// wait in a hand-over call that the printer's thread must answer.
class VelaDeviceThreads
{
public:
    // The threads are children of owner, and run from here on.
    explicit VelaDeviceThreads(QObject* owner);
    ~VelaDeviceThreads();
    VelaDeviceThreads(const VelaDeviceThreads&) = delete;
    VelaDeviceThreads& operator=(const VelaDeviceThreads&) = delete;

    VelaPrinter_DNP* printer() const;
    AbstractCutter* cutter() const;

    // The cutter's work loop, in its thread, until stop.
    void startCutter();
    // Ends both threads, the cutter's first; later calls do nothing.
    void stop();

    // A device id from "vendor:product" in hexadecimal; a field that is no number reads as 0.
    static quint32 deviceId(const QString& usbDevice);

private:
    QThread* m_printerThread;
    QThread* m_cutterThread;
    VelaPrinter_DNP* m_printer;
    AbstractCutter* m_cutter;
    bool m_stopped = false;
};
