/*
 * Runs VelaHardwareDevice against pseudo-terminals that stand in for USB printer nodes, so that
 * bytes can be checked at both ends without hardware. DeviceTree builds a temporary device root
 * and names it in VELA_DEVICE_ROOT; its add() hands back the far end of a terminal, which a test
 * reads with drain() or fills with writeAll(). Where a test needs a tree, it creates it before the
 * link, so the link is destroyed first and the root and terminals outlive it. The variable is
 * shared by the whole process, so two trees must not be alive at once.
 */
#include "LogCapture.h"
#include "VelaHardwareDevice.h"

#include "VelaTestMain.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {
// Vendor in the upper 16 bits, product in the lower 16: add() publishes this value as idVendor
// 1452 and idProduct 8b01.
constexpr quint32 printerId = 0x14528b01;

// A device root with USB printer-class nodes that are raw pseudo-terminals; the test holds
// the other end of each.
class DeviceTree
{
public:
    DeviceTree() { qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_dir.path())); }
    ~DeviceTree()
    {
        // remove() erases its node from the map, so a terminal taken away earlier is not closed a
        // second time here.
        for (const auto& [node, ends] : m_terminals) {
            Q_UNUSED(node)
            ::close(ends.first);
            ::close(ends.second);
        }
        qunsetenv("VELA_DEVICE_ROOT");
    }

    QString root() const { return m_dir.path(); }
    QString nodePath(int node) const { return root() + QStringLiteral("/dev/usb/lp%1").arg(node); }

    // Publishes lpN for vendor:product; returns the terminal's other end.
    int add(int node, quint32 usbId)
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
        // where a hang-up could signal the process itself.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        // The slave can be opened only after grantpt() and unlockpt(). A failure of any step gives
        // -1, which callers can test for.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
            return -1;
        }
        termios mode;
        const int slave = ::open(name, O_RDWR | O_NOCTTY);
        // Raw mode turns off echo, line buffering and the translation of control characters;
        // otherwise a carriage return or an interrupt character in binary data would not arrive as
        // sent. The mode belongs to the terminal and not to this descriptor, so it also holds for
        // the link's own open.
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
        // Node n sits on port n + 1: lp0 gets 1-1 with the interface 1-1:1.0 below it. The ids
        // belong to the device directory, one level above the interface that the class entry
        // points to.
        const QString usbDevice = root() + QStringLiteral("/sys/devices/usb1/1-%1").arg(node + 1);
        const QString interface = usbDevice + QStringLiteral("/1-%1:1.0").arg(node + 1);
        QDir().mkpath(interface);
        QDir().mkpath(root() + QStringLiteral("/sys/bus/usb/drivers/usblp"));
        QDir().mkpath(root() + QStringLiteral("/sys/class/usbmisc/lp%1").arg(node));
        QDir().mkpath(root() + QStringLiteral("/dev/usb"));
        // Written as four hex digits with leading zeros: 0xf1e75c04 becomes f1e7 here and 5c04 in
        // idProduct.
        writeFile(usbDevice + QStringLiteral("/idVendor"), QByteArray::number(usbId >> 16, 16).rightJustified(4, '0'));
        writeFile(usbDevice + QStringLiteral("/idProduct"),
                  QByteArray::number(usbId & 0xffff, 16).rightJustified(4, '0'));
        QFile::link(root() + QStringLiteral("/sys/bus/usb/drivers/usblp"), interface + QStringLiteral("/driver"));
        QFile::link(interface, root() + QStringLiteral("/sys/class/usbmisc/lp%1/device").arg(node));
        // The node itself is a symbolic link to the slave terminal, made last, when the entries
        // describing it are already in place.
        QFile::link(QString::fromLocal8Bit(name), nodePath(node));
        // The slave stays open too, so the master never reads a hang-up while the link is closed.
        m_terminals[node] = {master, slave};
        return master;
    }

    // The device goes away: its entries vanish and its terminal hangs up.
    void remove(int node)
    {
        // The node must have been added before: operator[] on an absent key would insert a pair of
        // zeros, and descriptor 0 would be closed.
        QDir(root() + QStringLiteral("/sys/class/usbmisc/lp%1").arg(node)).removeRecursively();
        QDir(root() + QStringLiteral("/sys/devices/usb1/1-%1").arg(node + 1)).removeRecursively();
        QFile::remove(nodePath(node));
        ::close(m_terminals[node].first);
        ::close(m_terminals[node].second);
        m_terminals.erase(node);
    }

private:
    static void writeFile(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text + '\n');
    }

    QTemporaryDir m_dir;
    std::map<int, std::pair<int, int>> m_terminals;
};

// Everything the device side can read within a short while.
QByteArray drain(int master, int expected)
{
    QByteArray data;
    char buffer[65536];
    // Gathers pieces until the expected count is reached. The five seconds apply to each wait, not
    // to the whole; on a time-out or error the bytes so far are returned, and the caller's
    // comparison shows the gap. A read may bring more than expected, and the surplus is kept so
    // that stray bytes show as well.
    while (data.size() < expected) {
        pollfd fd{master, POLLIN, 0};
        if (poll(&fd, 1, 5000) <= 0) {
            break;
        }
        const ssize_t count = ::read(master, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        data.append(buffer, int(count));
    }
    return data;
}

bool writeAll(int master, const QByteArray& data)
{
    // There is no loop for a remainder: a short write counts as failure, so this suits only data
    // that the terminal's buffer takes at once.
    return ::write(master, data.constData(), std::size_t(data.size())) == data.size();
}

}

class TestVelaHardwareDevice : public QObject
{
    Q_OBJECT

private slots:
    void findsFirstMatchingNodeInNumericOrder_data();
    void findsFirstMatchingNodeInNumericOrder();
    void roundTripsBytesInOrder();
    void readsNoMoreThanAsked();
    void waitForDataWithZeroTimeoutDoesNotLook();
    void zeroLengthSendWritesNothing();
    void sendWithoutDeviceFails();
    void largeSendArrivesWhole();
    void closingAClosedLinkOnlyLogs();
    void disappearingDeviceClosesTheLinkAndReturns();
};

void TestVelaHardwareDevice::findsFirstMatchingNodeInNumericOrder_data()
{
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<QList<quint32>>("ids");
    QTest::addColumn<int>("expected");

    QTest::newRow("two with the same ids") << QList<int>{0, 1} << QList<quint32>{printerId, printerId} << 0;
    // As text, lp10 would sort before lp2, and lp10 is also created first, so only a numeric
    // comparison gives 2.
    QTest::newRow("lp2 before lp10") << QList<int>{10, 2} << QList<quint32>{printerId, printerId} << 2;
    QTest::newRow("other ids skipped") << QList<int>{0, 1} << QList<quint32>{0xf1e75c04, printerId} << 1;
    // The vendor 1452 matches and only the product is different. An expected value of -1 stands
    // for an empty path.
    QTest::newRow("product differs") << QList<int>{0} << QList<quint32>{0x14528b02} << -1;
    QTest::newRow("nothing present") << QList<int>{} << QList<quint32>{} << -1;
}

void TestVelaHardwareDevice::findsFirstMatchingNodeInNumericOrder()
{
    QFETCH(QList<int>, nodes);
    QFETCH(QList<quint32>, ids);
    QFETCH(int, expected);
    DeviceTree tree;
    for (int i = 0; i < nodes.size(); ++i) {
        QVERIFY(tree.add(nodes[i], ids[i]) >= 0);
    }
    VelaHardwareDevice link(printerId);
    QCOMPARE(link.findDevicePath(), expected < 0 ? QString() : tree.nodePath(expected));
}

void TestVelaHardwareDevice::roundTripsBytesInOrder()
{
    DeviceTree tree;
    const int device = tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    QVERIFY(link.openDevice());
    // The hex escape ends at P, which is no hex digit, so this is ESC, P and six letters: 8 bytes.
    QVERIFY(link.sendToDevice("\x1bPSTATUS", 8));
    QCOMPARE(drain(device, 8), QByteArray("\x1bPSTATUS"));

    QByteArray reply;
    // The values run from 0 to 250, control characters included. A period of 251 does not divide
    // the 700-byte reads, so a lost or swapped piece changes the result.
    for (int i = 0; i < 3000; ++i) {
        reply.append(char(i % 251));
    }
    QVERIFY(writeAll(device, reply));
    QByteArray received;
    char buffer[700];
    while (received.size() < reply.size() && link.waitForData(5000)) {
        const qint32 count = link.readFromDevice(buffer, sizeof buffer);
        QVERIFY(count > 0);
        received.append(buffer, count);
    }
    QCOMPARE(received, reply);
    // An open link with nothing left to read gives 0, while a link without a device gives -1.
    QCOMPARE(link.readFromDevice(buffer, sizeof buffer), 0);
}

void TestVelaHardwareDevice::readsNoMoreThanAsked()
{
    DeviceTree tree;
    tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    QVERIFY(link.openDevice());
    link.injectNewData("0123");
    link.injectNewData("456789");
    char buffer[16] = {};
    QCOMPARE(link.readFromDevice(buffer, 4), 4);
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    // Asks for 16 bytes but gets the 6 that are left; a short count is not an error.
    QCOMPARE(link.readFromDevice(buffer, sizeof buffer), 6);
    QCOMPARE(QByteArray(buffer, 6), QByteArray("456789"));
    QCOMPARE(link.readFromDevice(buffer, sizeof buffer), 0);
}

void TestVelaHardwareDevice::waitForDataWithZeroTimeoutDoesNotLook()
{
    DeviceTree tree;
    tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    QVERIFY(link.openDevice());
    link.injectNewData("buffered");
    // The injected bytes are already there, yet a time-out of zero or less answers false. A caller
    // cannot use waitForData(0) to ask whether data is buffered.
    QVERIFY(!link.waitForData(0));
    QVERIFY(!link.waitForData(-5));
    QVERIFY(link.waitForData(1000));
}

void TestVelaHardwareDevice::zeroLengthSendWritesNothing()
{
    DeviceTree tree;
    const int device = tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    // openDevice() is not called here: sending opens the link when needed. If the empty send had
    // written anything, it would stand before the x at the far end.
    QVERIFY(link.sendToDevice("", 0));
    QVERIFY(link.sendToDevice("x", 1));
    QCOMPARE(drain(device, 1), QByteArray("x"));
}

void TestVelaHardwareDevice::sendWithoutDeviceFails()
{
    DeviceTree tree;
    VelaHardwareDevice link(printerId);
    // Must be registered before the call that logs, and the test fails if the message does not
    // come. Even a send of no bytes needs a device.
    QTest::ignoreMessage(QtCriticalMsg, "UsbPrinterLink::sendToDevice failed: device not open.");
    QVERIFY(!link.sendToDevice("", 0));
    char buffer[4];
    QCOMPARE(link.readFromDevice(buffer, sizeof buffer), -1);
    QVERIFY(!link.waitForData(100));
    QVERIFY(!link.openDevice());
}

void TestVelaHardwareDevice::largeSendArrivesWhole()
{
    DeviceTree tree;
    const int device = tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    // One image plane plus a 32-byte command frame, 2381920 bytes: far more than a terminal
    // buffers, so one write cannot deliver it.
    QByteArray plane(2381888 + 32, '\0');
    for (int i = 0; i < plane.size(); ++i) {
        plane[i] = char((i * 7) % 256);
    }
    QByteArray received;
    // The far end must be read while the send runs, or the full terminal would stall it. The main
    // thread looks at received only after join(), so no lock is needed.
    std::thread reader([&] { received = drain(device, plane.size()); });
    // The result is checked only after the join, because a failing QVERIFY returns at once, and
    // destroying a thread that is still joinable ends the process.
    const bool sent = link.sendToDevice(plane.constData(), std::size_t(plane.size()));
    reader.join();
    QVERIFY(sent);
    QCOMPARE(received.size(), plane.size());
    QVERIFY(received == plane);
}

void TestVelaHardwareDevice::closingAClosedLinkOnlyLogs()
{
    VelaHardwareDevice link(printerId);
    // Capturing starts after the link is made, and without any open the path is empty and the
    // descriptor -1 at both calls.
    LogCapture log;
    link.closeDevice();
    link.closeDevice();
    QCOMPARE(log.texts(),
             QStringList({QStringLiteral("UsbPrinterLink::closeDevice() '' (fd -1)."),
                          QStringLiteral("UsbPrinterLink::closeDevice() '' (fd -1).")}));
}

void TestVelaHardwareDevice::disappearingDeviceClosesTheLinkAndReturns()
{
    DeviceTree tree;
    tree.add(0, printerId);
    VelaHardwareDevice link(printerId);
    QVERIFY(link.openDevice());
    tree.remove(0);
    // Only the start of the text is matched, as the rest depends on the error. The link still
    // holds its old descriptor here, so the loss is noticed at the write.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^WriteFile Error: ")));
    QVERIFY(!link.sendToDevice("abc", 3));
    QVERIFY(!link.waitForData(50));
    QVERIFY(!link.openDevice());

    // The same node comes back with a new terminal, and the next send reaches it without an
    // explicit openDevice().
    const int device = tree.add(0, printerId);
    QVERIFY(link.sendToDevice("back", 4));
    QCOMPARE(drain(device, 4), QByteArray("back"));
}

VELA_TEST_MAIN(TestVelaHardwareDevice)
#include "tst_velahardwaredevice.moc"
