/*
 * Checks how VelaDevice turns a USB id into a type number and name, and when it opens and closes
 * its link. The link is watched through its log messages, so a LinkLog must exist before the step
 * it is to record. Tests of the link start a simulator before they create the device, because the
 * constructor already opens it.
 */
#include "VelaDevice.h"

#include "LogCapture.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

namespace {
// The link's open and close messages, in order, while it is installed.
class LinkLog
{
public:
    QStringList linkLines() const
    {
        // Keeps open and close messages that name a device in quotes, then cuts each after its
        // brackets, so the comparisons don't depend on the device's name or what follows it.
        return m_capture.texts()
            .filter(QRegularExpression(QStringLiteral("^UsbPrinterLink::(open|close)Device\\(\\) '[^']*'")))
            .replaceInStrings(QRegularExpression(QStringLiteral("\\(\\).*")), QStringLiteral("()"));
    }

private:
    LogCapture m_capture;
};
}

class TestVelaDevice : public QObject
{
    Q_OBJECT

private slots:
    void mapsUsbIdsToTypes_data();
    void mapsUsbIdsToTypes();
    void namesOutsideTheTableAreUnknown();
    void opensItsDeviceAtConstruction();
    void enableServiceSwitchesTheLinkOnItsOwnThread();
};

void TestVelaDevice::mapsUsbIdsToTypes_data()
{
    QTest::addColumn<quint32>("usbId");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");

    QTest::newRow("Citizen CX") << 0x13430003u << 1 << "Citizen CX";
    QTest::newRow("Citizen CXW") << 0x13430004u << 2 << "Citizen CXW";
    QTest::newRow("DNP DS620") << 0x14528b01u << 3 << "DNP DS620";
    QTest::newRow("DNP DS620 sticker") << 0x14528b02u << 4 << "DNP DS620 (Sticker)";
    QTest::newRow("DNP DS621") << 0x14528c01u << 5 << "DNP DS621";
    QTest::newRow("Sinfonia CS2") << 0x10ce0019u << 6 << "Sinfonia CS2";
    QTest::newRow("Orla") << 0xf1e75cc3u << 7 << "KORVEN Orla";
    QTest::newRow("Vela") << 0xf1e75c04u << 8 << "KORVEN Vela";
    // The halves of the DS620's id exchanged: 0x14528b01 becomes 0x8b011452, which must not match.
    QTest::newRow("vendor and product swapped") << 0x8b011452u << 0 << "Unknown";
    QTest::newRow("no device") << 0u << 0 << "Unknown";
}

void TestVelaDevice::mapsUsbIdsToTypes()
{
    QFETCH(quint32, usbId);
    QFETCH(int, type);
    QFETCH(QString, name);
    // No simulator is started here: the type follows from the id, whether or not a device answers.
    VelaDevice device(usbId);
    QCOMPARE(device.getUsbId(), usbId);
    QCOMPARE(device.getDeviceType(), type);
    QCOMPARE(VelaDevice::deviceTypeName(device.getDeviceType()), name);
}

void TestVelaDevice::namesOutsideTheTableAreUnknown()
{
    // Known types run from 0 to 8, so -1 and 9 are the nearest values outside.
    QCOMPARE(VelaDevice::deviceTypeName(-1), QStringLiteral("Unknown"));
    QCOMPARE(VelaDevice::deviceTypeName(9), QStringLiteral("Unknown"));
}

void TestVelaDevice::opensItsDeviceAtConstruction()
{
    VelaTestSimulator simulator;
    QVERIFY(simulator.start());
    LinkLog log;
    VelaDevice device(0x14528b01);
    QVERIFY(device.isEnabled());
    // A single opening logs two lines; switching the link on again below gives the same pair.
    QCOMPARE(
        log.linkLines(),
        QStringList({QStringLiteral("UsbPrinterLink::openDevice()"), QStringLiteral("UsbPrinterLink::openDevice()")}));
}

void TestVelaDevice::enableServiceSwitchesTheLinkOnItsOwnThread()
{
    VelaTestSimulator simulator;
    QVERIFY(simulator.start());
    VelaDevice device(0x14528b01);
    QThread thread;
    // From here on the signals emitted by the test thread are queued to the device's thread.
    device.moveToThread(&thread);
    thread.start();
    // A blocking call runs after every queued switch before it.
    const auto enabledOnItsThread = [&device] {
        bool enabled = false;
        // Waits for the result, so writing to the local by reference is sound. Called from the
        // device's own thread it would deadlock.
        QMetaObject::invokeMethod(
            &device, [&] { enabled = device.isEnabled(); }, Qt::BlockingQueuedConnection);
        return enabled;
    };
    {
        LinkLog log;
        emit device.enableService(true);
        emit device.enableService(false);
        emit device.enableService(false);
        QVERIFY(!enabledOnItsThread());
        // The device was open already, so the first true logs nothing, and the second false finds
        // the link closed: three switches, one line.
        QCOMPARE(log.linkLines(), QStringList{QStringLiteral("UsbPrinterLink::closeDevice()")});
        emit device.enableService(true);
        QVERIFY(enabledOnItsThread());
        // The log still holds the earlier close, followed by the two lines of the new opening.
        QCOMPARE(log.linkLines(),
                 QStringList({QStringLiteral("UsbPrinterLink::closeDevice()"),
                              QStringLiteral("UsbPrinterLink::openDevice()"),
                              QStringLiteral("UsbPrinterLink::openDevice()")}));
    }
    // An object can only be moved away by the thread it lives in, so this runs there, and before
    // quit while its event loop still answers. The device is then destroyed on the test's thread.
    QMetaObject::invokeMethod(
        &device, [&device] { device.moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    thread.quit();
    // A QThread must have finished before it is destroyed at the end of the function.
    thread.wait();
}

VELA_TEST_MAIN_SCALED(TestVelaDevice)
#include "tst_veladevice.moc"
