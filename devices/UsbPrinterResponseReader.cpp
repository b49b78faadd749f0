/*
 * Runs a thread that waits in poll() for input from a USB printer or for a stop request, and emits
 * what it reads as newData. The constructor sets up both descriptors, and run() then alternates
 * waitForInput() and readChunk() until a stop, a hang-up or an error. The owner must call
 * requestStop() and wait for the thread before destroying the object, because the destructor
 * closes both descriptors without waiting.
 */
#include "UsbPrinterResponseReader.h"

#include "VelaDevicesLog.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
constexpr int readChunkSize = 1024;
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
    // The duplicate gets its own number but shares the open file with the link, including its
    // non-blocking mode. Closing it leaves the link's descriptor open. The path serves only for
    // the log.
    m_fd = deviceFd >= 0 ? fcntl(deviceFd, F_DUPFD_CLOEXEC, 0) : -1;
    if (m_fd < 0) {
        qCCritical(velaDevices, "UsbLpResponceReader::openForReadWithCompletionPort() Failed to open: '%s'",
                   path.constData());
        return false;
    }
    // The counter starts at 0, so poll() does not report this descriptor until requestStop()
    // writes to it.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        qCWarning(velaDevices, "UsbLpResponceReader::openForReadWithCompletionPort() CreateIoCompletionPort FAILED %d.",
                  errno);
        return false;
    }
    return true;
}

void UsbPrinterResponseReader::requestStop()
{
    if (m_wakeFd < 0) {
        return;
    }
    // An eventfd takes exactly eight bytes per write. The counter is not read back, so it stays
    // readable, and a stop requested before the thread starts still ends it.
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
        // Tested before the device, so a stop wins over waiting input. After a timeout no flag is
        // set on either descriptor and the loop polls again.
        if (fds[1].revents != 0) {
            qCDebug(velaDevices, "GetQueuedCompletionStatus() OK: %d bytes, Key:%d", 0, 2);
            return Wait::Stop;
        }
        // Bytes may still wait behind a hang-up: the read that follows tells.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return Wait::HungUp;
        }
        if (fds[0].revents != 0) {
            return Wait::Readable;
        }
    }
}

bool UsbPrinterResponseReader::hasHungUp() const
{
    return m_hungUp;
}

void UsbPrinterResponseReader::run()
{
    // The constructor does not report a failed openForRead(); it shows here, where a descriptor
    // below 0 ends the thread as hung up.
    if (m_fd >= 0 && m_wakeFd >= 0) {
        for (;;) {
            const Wait wait = waitForInput();
            if (wait == Wait::Stop) {
                break;
            }
            // After a hang-up readChunk(true) returns true as long as bytes arrive, so what is
            // still buffered is handed on before the loop ends. On Failed no read is tried.
            if (wait == Wait::Failed || !readChunk(wait == Wait::HungUp)) {
                m_hungUp = true;
                break;
            }
        }
    } else {
        qCDebug(velaDevices, "ReadFile() error. %d. Repeat", EBADF);
        m_hungUp = true;
    }
    qCDebug(velaDevices, "UsbLpResponceReader terminating");
    closeDeviceDescriptor();
}

// One read; false when the device is gone. A printer-class device may deliver a packet of no
// bytes, which is nothing; no bytes with the hang-up flag, or a read error, is the end.
bool UsbPrinterResponseReader::readChunk(bool hungUp)
{
    char buffer[readChunkSize];
    const ssize_t count = read(m_fd, buffer, sizeof buffer);
    if (count > 0) {
        // QByteArray copies the bytes, so receivers in other threads do not depend on this stack
        // buffer.
        emit newData(QByteArray(buffer, int(count)));
        return true;
    }
    if (count < 0 && errno == EINTR) {
        return true;
    }
    // EAGAIN can occur because the duplicate shares the link's non-blocking mode; without a
    // hang-up it just leads back to poll().
    const bool nothing = count == 0 || (count < 0 && errno == EAGAIN);
    if (nothing && !hungUp) {
        return true;
    }
    qCDebug(velaDevices, "ReadFile() error. %d. Repeat", count < 0 ? errno : 0);
    return false;
}

void UsbPrinterResponseReader::closeDeviceDescriptor()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
