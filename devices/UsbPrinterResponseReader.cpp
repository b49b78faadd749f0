#include "UsbPrinterResponseReader.h"

#include "VelaDevicesLog.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int readChunk = 1024;
constexpr int pollTimeoutMs = 1000;
}

UsbPrinterResponseReader::UsbPrinterResponseReader(const QString& devicePath, int deviceFd, QObject* parent)
    : QThread(parent)
{
    setObjectName(QStringLiteral("UsbPrinterResponseReader"));
    openForRead(devicePath, deviceFd);
}

UsbPrinterResponseReader::~UsbPrinterResponseReader()
{
    closeDeviceDescriptor();
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

bool UsbPrinterResponseReader::openForRead(const QString& devicePath, int deviceFd)
{
    const QByteArray path = devicePath.toLocal8Bit();
    qCDebug(velaDevices, "UsbLpResponceReader::openForReadWithCompletionPort() '%s'...", path.constData());
    m_fd = deviceFd >= 0 ? fcntl(deviceFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (m_fd < 0) {
        qCCritical(velaDevices, "UsbLpResponceReader::openForReadWithCompletionPort() Failed to open: '%s'", path.constData());
        return false;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        qCWarning(velaDevices, "UsbLpResponceReader::openForReadWithCompletionPort() CreateIoCompletionPort FAILED %d.", errno);
        return false;
    }
    return true;
}

void UsbPrinterResponseReader::requestStop()
{
    if (m_wakeFd < 0) {
        return;
    }
    const quint64 one = 1;
    if (write(m_wakeFd, &one, sizeof one) < 0) {
        qCWarning(velaDevices, "UsbLpResponceReader::requestStop() wake-up failed %d.", errno);
    }
}

UsbPrinterResponseReader::Wait UsbPrinterResponseReader::waitForInput()
{
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, pollTimeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            qCDebug(velaDevices, "GetQueuedCompletionStatus() error. %d. Leave", errno);
            return Wait::Failed;
        }
        if (fds[1].revents != 0) {
            qCDebug(velaDevices, "GetQueuedCompletionStatus() OK: %d bytes, Key:%d", 0, 2);
            return Wait::Stop;
        }
        if (fds[0].revents != 0) {
            // Readable, hung up or failed: the read tells which.
            return Wait::Readable;
        }
    }
}

void UsbPrinterResponseReader::run()
{
    if (m_fd >= 0 && m_wakeFd >= 0) {
        char buffer[readChunk];
        while (waitForInput() == Wait::Readable) {
            const ssize_t count = read(m_fd, buffer, sizeof buffer);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (count <= 0) {
                qCDebug(velaDevices, "ReadFile() error. %d. Repeat", count < 0 ? errno : 0);
                break;
            }
            emit newData(QByteArray(buffer, int(count)));
        }
    } else {
        qCDebug(velaDevices, "ReadFile() error. %d. Repeat", EBADF);
    }
    qCDebug(velaDevices, "UsbLpResponceReader terminating");
    closeDeviceDescriptor();
}

void UsbPrinterResponseReader::closeDeviceDescriptor()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
