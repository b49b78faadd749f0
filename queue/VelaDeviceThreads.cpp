#include "VelaDeviceThreads.h"

#include "AbstractCutter.h"
#include "CutterFactory.h"
#include "VelaPrinter_DNP.h"
#include "VelaSettings.h"

#include <QMetaObject>
#include <QStringList>
#include <QThread>

VelaDeviceThreads::VelaDeviceThreads(QObject* owner)
    : m_printerThread(new QThread(owner))
    , m_cutterThread(new QThread(owner))
{
    VelaSettings* settings = VelaSettings::instance();
    m_printerThread->setObjectName(QStringLiteral("PrinterThread"));
    m_cutterThread->setObjectName(QStringLiteral("CutterThread"));
    m_printer = new VelaPrinter_DNP(deviceId(settings->printerUSBDevice()), nullptr);
    m_cutter = CutterFactory::create(deviceId(settings->cutterUSBDevice()));
    m_cutter->setPrinter(m_printer);

    // Each driver is deleted in its own thread once that thread has ended (see stop).
    m_printer->moveToThread(m_printerThread);
    QObject::connect(m_printerThread, &QThread::finished, m_printer, &QObject::deleteLater);
    m_cutter->moveToThread(m_cutterThread);
    QObject::connect(m_cutterThread, &QThread::finished, m_cutter, &QObject::deleteLater);
    m_printerThread->start(QThread::InheritPriority);
    m_cutterThread->start(QThread::InheritPriority);
}

VelaDeviceThreads::~VelaDeviceThreads()
{
    stop();
}

VelaPrinter_DNP* VelaDeviceThreads::printer() const
{
    return m_printer;
}

AbstractCutter* VelaDeviceThreads::cutter() const
{
    return m_cutter;
}

// The work loop never returns before the thread is asked to stop.
void VelaDeviceThreads::startCutter()
{
    QMetaObject::invokeMethod(m_cutter, &AbstractCutter::mainLoop, Qt::QueuedConnection);
}

void VelaDeviceThreads::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_cutterThread->requestInterruption();
    m_cutterThread->quit();
    m_cutterThread->wait();
    // The printer's status timer moved with it; an event in the printer's thread registers it
    // there and must run before that thread ends, or Qt loses the memory the event carries.
    QMetaObject::invokeMethod(
        m_printer, [] {}, Qt::BlockingQueuedConnection);
    m_printerThread->quit();
    m_printerThread->wait();
}

quint32 VelaDeviceThreads::deviceId(const QString& usbDevice)
{
    const QStringList fields = usbDevice.split(QLatin1Char(':'));
    const quint32 vendor = fields.value(0).toUShort(nullptr, 16);
    const quint32 product = fields.value(1).toUShort(nullptr, 16);
    return vendor * 65536u + product;
}
