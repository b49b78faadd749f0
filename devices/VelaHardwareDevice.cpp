/*
 * Finds one USB printer by its ids in sysfs, opens its device node and moves raw bytes both ways.
 * Sending, reading and waiting each open the link on demand, so a caller need not open it first
 * and a link dropped by an error can come back with the next call. Incoming bytes travel from the
 * reader thread through injectNewData into m_received, where waitForData sees them and
 * readFromDevice takes them out; m_receiveLock guards that buffer alone. Closing stops the reader
 * before the descriptor goes away.
 */
#include "VelaHardwareDevice.h"

#include "UsbPrinterResponseReader.h"
#include "VelaDevicesLog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {
constexpr std::size_t maxWriteChunk = 1048576;

QString deviceRoot()
{
    return QString::fromLocal8Bit(qgetenv("VELA_DEVICE_ROOT"));
}

// usbmisc entries by node number, so lp10 comes after lp2.
std::map<int, QString> printerNodes(const QDir& classDir)
{
    static const QRegularExpression nodeName(QStringLiteral("^lp(\\d+)$"));
    std::map<int, QString> nodes;
    const QStringList names = classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = nodeName.match(name);
        if (match.hasMatch()) {
            nodes.emplace(match.captured(1).toInt(), name);
        }
    }
    return nodes;
}

// Gives -1 for an unreadable file, text that is not hexadecimal or a value above 0xffff. The ids
// cut from m_usbId lie between 0 and 65535, so -1 matches none of them. A file holding "00ff" and
// a line end gives 255.
int readHexId(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    bool ok = false;
    const uint id = QString::fromLatin1(file.readAll()).trimmed().toUInt(&ok, 16);
    return ok && id <= 0xffff ? int(id) : -1;
}
}

VelaHardwareDevice::Timing& VelaHardwareDevice::timing()
{
    static Timing record;
    return record;
}

VelaHardwareDevice::VelaHardwareDevice(quint32 usbId, QObject* parent)
    : QObject(parent)
    , m_usbId(usbId)
{
}

VelaHardwareDevice::~VelaHardwareDevice()
{
    // The reader thread writes into m_received through this object, so it has to end before the
    // members are destroyed.
    if (m_handle >= 0 || m_reader) {
        closeDevice();
    }
}

quint32 VelaHardwareDevice::usbId() const
{
    return m_usbId;
}

QString VelaHardwareDevice::findDevicePath()
{
    const QString root = deviceRoot();
    const QDir classDir(root + QStringLiteral("/sys/class/usbmisc"));
    // The high 16 bits are the vendor, the low 16 the product: 0x12345678 looks for 1234 and 5678.
    const int vendor = int(m_usbId >> 16);
    const int product = int(m_usbId & 0xffff);
    for (const auto& [number, name] : printerNodes(classDir)) {
        Q_UNUSED(number)
        const QString interfaceDir = QFileInfo(classDir.filePath(name + QStringLiteral("/device"))).canonicalFilePath();
        if (interfaceDir.isEmpty()) {
            continue;
        }
        const QString driver = QFileInfo(interfaceDir + QStringLiteral("/driver")).canonicalFilePath();
        if (driver.isEmpty()) {
            qCDebug(velaDevices, "Can't get driverkey");
            break;
        }
        qCDebug(velaDevices, "Driver key: %s", qPrintable(QFileInfo(driver).fileName()));
        // The id files sit in the USB device's directory, the parent of the interface's. Taking
        // the parent works because canonicalFilePath has resolved the sysfs links first.
        const QFileInfo usbDevice(QFileInfo(interfaceDir).absolutePath());
        if (usbDevice.fileName().isEmpty()) {
            qCDebug(velaDevices, "Can't get location");
            break;
        }
        qCDebug(velaDevices, "Location: %s", qPrintable(usbDevice.fileName()));
        const QString path = root + QStringLiteral("/dev/usb/") + name;
        qCDebug(velaDevices, "Dev Name: %s", qPrintable(path));
        const QString usbDevicePath = usbDevice.absoluteFilePath();
        if (readHexId(usbDevicePath + QStringLiteral("/idVendor")) == vendor
            && readHexId(usbDevicePath + QStringLiteral("/idProduct")) == product) {
            return path;
        }
    }
    return QString();
}

bool VelaHardwareDevice::openDevice()
{
    if (m_handle >= 0) {
        return true;
    }
    const QString path = findDevicePath();
    if (path.isEmpty()) {
        return false;
    }
    const QByteArray nativePath = QFile::encodeName(path);
    qCDebug(velaDevices, "UsbPrinterLink::openDevice() '%s'...", nativePath.constData());
    // O_NOCTTY: a pseudo-terminal standing in for the device must never become our terminal.
    const int fd = ::open(nativePath.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    qCDebug(velaDevices, "UsbPrinterLink::openDevice() '%s' -> fd %d.", nativePath.constData(), fd);
    if (fd < 0) {
        qCCritical(velaDevices, "UsbPrinterLink::openDevice() Failed to open printer: '%s'", nativePath.constData());
        return false;
    }
    m_handle = fd;
    m_devicePath = path;
    m_reader = std::make_unique<UsbPrinterResponseReader>(path, fd);
    // The direct connection runs injectNewData on the thread that emits, so bytes arrive even
    // while the owner's thread sleeps in waitForData and runs no event loop. It is made before
    // start(), so the first bytes are not lost.
    connect(m_reader.get(), &UsbPrinterResponseReader::newData, this, &VelaHardwareDevice::injectNewData,
            Qt::DirectConnection);
    m_reader->start(QThread::InheritPriority);
    return true;
}

void VelaHardwareDevice::closeDevice()
{
    qCDebug(velaDevices, "UsbPrinterLink::closeDevice() '%s' (fd %d).", qPrintable(m_devicePath), m_handle);
    // The reader goes first: it was given the descriptor's number, and once closed that number may
    // be handed out again for another file. The wait after terminate() is needed because a QThread
    // must not be destroyed while it runs. Bytes already in m_received stay.
    if (m_reader) {
        m_reader->requestStop();
        if (!m_reader->wait(timing().readerStopWaitMs)) {
            m_reader->terminate();
            m_reader->wait();
        }
        m_reader.reset();
    }
    if (m_handle >= 0) {
        ::close(m_handle);
        m_handle = -1;
    }
    m_devicePath.clear();
}

bool VelaHardwareDevice::sendToDevice(const char* data, std::size_t length)
{
    if (!openDevice()) {
        qCCritical(velaDevices, "UsbPrinterLink::sendToDevice failed: device not open.");
        return false;
    }
    std::size_t written = 0;
    // Each pass sends at most maxWriteChunk: 2500000 bytes go as 1048576, 1048576 and 402848 when
    // no write is cut short. A write interrupted by a signal before it moved anything is repeated
    // from the same place.
    while (written < length) {
        const std::size_t chunk = std::min(length - written, maxWriteChunk);
        const ssize_t count = ::write(m_handle, data + written, chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            qCWarning(velaDevices, "WriteFile Error: %08x", count < 0 ? unsigned(errno) : 0u);
            closeDevice();
            return false;
        }
        written += std::size_t(count);
        // Only a call the platform cut short is worth a warning, not the chunking of a long write.
        if (std::size_t(count) < chunk && written < length) {
            qCWarning(velaDevices, "WriteFile partial %d/%d", int(written), int(length));
        }
    }
    return true;
}

qint32 VelaHardwareDevice::readFromDevice(char* buffer, std::size_t maxLength)
{
    if (!openDevice()) {
        return -1;
    }
    {
        // The lock ends with this block, before closeDevice() below: that waits for the reader,
        // which may itself be waiting for the lock in injectNewData.
        QMutexLocker locker(&m_receiveLock);
        const int count = int(std::min<std::size_t>(std::size_t(m_received.size()), maxLength));
        if (count > 0 || !hasHungUp()) {
            if (count > 0) {
                std::memcpy(buffer, m_received.constData(), std::size_t(count));
                m_received.remove(0, count);
            }
            return count;
        }
    }
    qCWarning(velaDevices, "UsbPrinterLink::readFromDevice() '%s' hung up.", qPrintable(m_devicePath));
    closeDevice();
    return -1;
}

int VelaHardwareDevice::discardReceived()
{
    QMutexLocker locker(&m_receiveLock);
    const int count = m_received.size();
    m_received.clear();
    return count;
}

bool VelaHardwareDevice::hasHungUp() const
{
    return m_reader && m_reader->hasHungUp();
}

// A timeout of 0 or less gives false even with bytes waiting. The time is checked between the
// sleep and the next look: with a 10 ms poll and a timeout of 25 the looks fall at about 0, 10 and
// 20, and false comes at about 30. Bytes that arrive in the last sleep stay for the next call.
bool VelaHardwareDevice::waitForData(qint32 timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    if (elapsed.elapsed() >= timeoutMs) {
        return false;
    }
    for (;;) {
        if (m_handle < 0 && !openDevice()) {
            return false;
        }
        if (hasBufferedData() || hasHungUp()) {
            return true;
        }
        QThread::msleep(timing().dataPollMs);
        if (elapsed.elapsed() >= timeoutMs) {
            return false;
        }
    }
}

bool VelaHardwareDevice::hasBufferedData()
{
    QMutexLocker locker(&m_receiveLock);
    return !m_received.isEmpty();
}

void VelaHardwareDevice::injectNewData(const QByteArray& data)
{
    QMutexLocker locker(&m_receiveLock);
    m_received.append(data);
}

// Must not run on the reader thread, since closeDevice() waits for that thread to end.
void VelaHardwareDevice::readLinkClosed()
{
    qCDebug(velaDevices, "VelaHardwareDevice: readLinkClosed");
    closeDevice();
}
