/*
 * Imitates a USB printer port with a pseudo-terminal, whose slave side is linked as the device
 * node below a root directory, next to a small sysfs-like tree describing the device. Plugging
 * opens the terminal and then publishes the entries; unplugging takes both away and also cleans up
 * after a failed plug. Socket notifiers on the non-blocking master drive the traffic: incoming
 * bytes are emitted at once, outgoing ones wait in a buffer until the terminal accepts them.
 */
#include "SimUsbPort.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int readChunk = 65536;

bool writeTextFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool makeSymlink(const QString& target, const QString& link)
{
    // symlink() fails when the name exists, so a link left over from earlier goes first; there may
    // be none, hence the ignored result.
    QFile::remove(link);
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

QByteArray hex4(quint16 id)
{
    // Four lower-case digits and a newline, as sysfs shows ids: 0x1a becomes "001a".
    return QByteArray::number(id, 16).rightJustified(4, '0') + '\n';
}
}

SimUsbPort::SimUsbPort(const QString& root, const Identity& identity, QObject* parent)
    : QObject(parent)
    , m_root(root)
    , m_identity(identity)
{
}

SimUsbPort::~SimUsbPort()
{
    unplug();
}

const SimUsbPort::Identity& SimUsbPort::identity() const
{
    return m_identity;
}

QString SimUsbPort::devicePath() const
{
    return m_root + QStringLiteral("/dev/usb/lp") + QString::number(m_identity.node);
}

bool SimUsbPort::isPlugged() const
{
    return m_master >= 0;
}

bool SimUsbPort::plug()
{
    if (isPlugged()) {
        return true;
    }
    // The terminal must come first, because the published device link points to the slave path it
    // yields.
    if (!openTerminal() || !publishEntries()) {
        unplug();
        return false;
    }
    qInfo("%s: plugged in as %s (%s)", qPrintable(m_identity.name), qPrintable(devicePath()), qPrintable(m_slavePath));
    emit pluggedChanged(true);
    return true;
}

void SimUsbPort::unplug()
{
    // Noted before closeTerminal() resets the descriptor. The signal follows the teardown, so
    // slots already see the port as unplugged.
    const bool wasPlugged = isPlugged();
    removeEntries();
    closeTerminal();
    if (wasPlugged) {
        qInfo("%s: unplugged", qPrintable(m_identity.name));
        emit pluggedChanged(false);
    }
}

void SimUsbPort::send(const QByteArray& data)
{
    // Data sent while unplugged is dropped, not kept for the next plug.
    if (!isPlugged()) {
        return;
    }
    m_pending.append(data);
    writePending();
}

void SimUsbPort::setReading(bool reading)
{
    m_reading = reading;
    // While the notifier is off, the host's bytes stay in the terminal, and once its buffer is
    // full the host's writes stall, as with a busy device.
    if (m_readNotifier) {
        m_readNotifier->setEnabled(reading);
    }
}

bool SimUsbPort::isReading() const
{
    return m_reading;
}

bool SimUsbPort::openTerminal()
{
    // A pause set by setReading() does not outlast a replug.
    m_reading = true;
    // O_NOCTTY keeps the terminal from becoming the simulator's controlling one; O_CLOEXEC keeps
    // child processes from holding it open.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0
        || ptsname_r(m_master, name, sizeof name) != 0) {
        qCritical("%s: cannot create a pseudo-terminal: %s", qPrintable(m_identity.name), strerror(errno));
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // Holding the slave open keeps the terminal's settings and spares the master a hang-up
    // while the host has the device closed.
    m_slaveKeeper = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode;
    if (m_slaveKeeper < 0 || tcgetattr(m_slaveKeeper, &mode) != 0) {
        qCritical("%s: cannot open %s: %s", qPrintable(m_identity.name), name, strerror(errno));
        return false;
    }
    // Without raw mode the line discipline would echo input, translate line ends and act on
    // control characters, which corrupts binary data.
    cfmakeraw(&mode);
    if (tcsetattr(m_slaveKeeper, TCSANOW, &mode) != 0) {
        qCritical("%s: cannot set raw mode: %s", qPrintable(m_identity.name), strerror(errno));
        return false;
    }
    // readAvailable() and writePending() loop until the terminal has no more to give or take; on a
    // blocking descriptor that last call would freeze the event loop.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &SimUsbPort::readAvailable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // A terminal with room is writable nearly all the time, so this notifier is on only while
    // bytes are waiting.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &SimUsbPort::writePending);
    return true;
}

void SimUsbPort::closeTerminal()
{
    // Unplugging may happen inside a notifier's own activation, so the notifiers go later.
    for (QSocketNotifier* notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_slaveKeeper >= 0) {
        ::close(m_slaveKeeper);
        m_slaveKeeper = -1;
    }
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    m_slavePath.clear();
    // Unsent bytes go with the terminal, so the next plug starts with an empty buffer.
    m_pending.clear();
}

QString SimUsbPort::usbDeviceDir() const
{
    return m_root + QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + m_identity.location;
}

QString SimUsbPort::interfaceDir() const
{
    // A location of 1-2 gives the directory 1-2/1-2:1.0.
    return usbDeviceDir() + QLatin1Char('/') + m_identity.location + QStringLiteral(":1.0");
}

QString SimUsbPort::classEntry() const
{
    return m_root + QStringLiteral("/sys/class/usbmisc/lp") + QString::number(m_identity.node);
}

bool SimUsbPort::publishEntries()
{
    const QString driverDir = m_root + QStringLiteral("/sys/bus/usb/drivers/usblp");
    const QString nodeDir = interfaceDir() + QStringLiteral("/usbmisc/lp") + QString::number(m_identity.node);
    QDir dir;
    // Making nodeDir also creates the device and interface directories above it, which the files
    // and links below need.
    const bool made = dir.mkpath(driverDir) && dir.mkpath(nodeDir)
        && dir.mkpath(m_root + QStringLiteral("/sys/class/usbmisc")) && dir.mkpath(m_root + QStringLiteral("/dev/usb"));
    // The chain stops at the first failure, and the device link comes last, so the node appears
    // only once its description is complete. What a failed chain leaves behind is removed by
    // unplug().
    const bool ok = made && writeTextFile(usbDeviceDir() + QStringLiteral("/idVendor"), hex4(m_identity.vendorId))
        && writeTextFile(usbDeviceDir() + QStringLiteral("/idProduct"), hex4(m_identity.productId))
        && writeTextFile(nodeDir + QStringLiteral("/dev"), "180:" + QByteArray::number(m_identity.node) + '\n')
        && makeSymlink(driverDir, interfaceDir() + QStringLiteral("/driver"))
        && makeSymlink(interfaceDir(), nodeDir + QStringLiteral("/device")) && makeSymlink(nodeDir, classEntry())
        && makeSymlink(m_slavePath, devicePath());
    if (!ok) {
        qCritical("%s: cannot publish the device below %s", qPrintable(m_identity.name), qPrintable(m_root));
    }
    return ok;
}

void SimUsbPort::removeEntries()
{
    QFile::remove(devicePath());
    QFile::remove(classEntry());
    // Links inside the tree are deleted, not followed, so the driver directory outside it stays.
    QDir(usbDeviceDir()).removeRecursively();
}

void SimUsbPort::readAvailable()
{
    char buffer[readChunk];
    for (;;) {
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count > 0) {
            emit received(QByteArray(buffer, int(count)));
            // A slot on received() may unplug the port or pause reading, so both are checked
            // before the next read. Such a slot must not delete the port directly, since members
            // are used after the emit.
            if (!isPlugged() || !m_reading) {
                return;
            }
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Reached when the terminal is drained or the read fails; the notifier calls again when
        // there is more.
        return;
    }
}

void SimUsbPort::writePending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t count = ::write(m_master, m_pending.constData(), std::size_t(m_pending.size()));
        if (count > 0) {
            // The terminal may take only part: of 100 bytes with 60 accepted, the last 40 stay in
            // order for the next round.
            m_pending.remove(0, int(count));
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    // Leftover bytes switch the notifier on, which calls back here once there is room; an empty
    // buffer switches it off.
    m_writeNotifier->setEnabled(!m_pending.isEmpty());
}
