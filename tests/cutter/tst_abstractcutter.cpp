/*
 * Runs AbstractCutter through two small drivers against a pseudo-terminal that a made-up device
 * tree presents as a USB printer. init() builds a fresh device for each test; startCutter() or
 * run() then moves a driver to its own thread and starts its main loop. Bytes go in through the
 * device, and lines, states and connection changes come back as queued signals, gathered in
 * members that only the test's thread touches. Calls into the running driver are likewise posted
 * to its thread. cleanup() has to end that thread before it deletes the device.
 */
#include "AbstractCutter.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The upper half is the vendor and the lower half the product: 0xf1e7 and 0x5c04, the same digits
// the pseudo device writes to idVendor and idProduct. Both places have to change together.
constexpr quint32 velaCutterId = 0xf1e75c04;
// The state names matter as well as the numbers: they are published as text under cutterStatus,
// and the tests compare that text.
KV_STATE(Polling, 1301);
KV_STATE(Offline, 1311);
KV_STATE(Online, 1312);
KV_STATE(Off, 1313);
KV_STATE(Printing, 1314);

// A cutter that shows up as /dev/usb/lp0 below VELA_DEVICE_ROOT: a raw pseudo-terminal whose
// master side the test reads and writes as the cutter would.
class PseudoCutterDevice
{
public:
    // Any failed step returns early and leaves m_ready false, which init() checks before a test
    // runs.
    explicit PseudoCutterDevice(const QString& root)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        // ptsname() returns a static buffer, so the name is copied at once; it is needed again for
        // the link to lp0.
        const QByteArray slaveName = ::ptsname(m_master);
        // The test keeps this end open for the whole life of the device. delivered() asks it for
        // unread bytes, and the terminal does not hang up whenever the driver closes its own
        // handle.
        m_slave = ::open(slaveName.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode is essential: a terminal in its default mode holds input back until a line
        // feed, so a reply such as BEAK; would never reach the driver, and it would also echo
        // bytes and translate line ends.
        termios raw{};
        if (m_slave < 0 || ::tcgetattr(m_slave, &raw) != 0)
            return;
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
        ::fcntl(m_master, F_SETFL, O_NONBLOCK);

        // The tree follows sysfs: the device link of lp0 leads to the interface directory, whose
        // parent holds the two id files and whose driver link names usblp.
        const QString usbDevice = root + "/sys/devices/usb1/1-1";
        const QString usbInterface = usbDevice + "/1-1:1.0";
        const QString driver = root + "/sys/bus/usb/drivers/usblp";
        QDir().mkpath(usbInterface);
        QDir().mkpath(driver);
        QDir().mkpath(root + "/sys/class/usbmisc/lp0");
        QDir().mkpath(root + "/dev/usb");
        writeFile(usbDevice + "/idVendor", "f1e7\n");
        writeFile(usbDevice + "/idProduct", "5c04\n");
        // QFile::link() does not replace an existing link, so this succeeds only in a tree that
        // init() has cleared beforehand.
        m_ready = QFile::link(driver, usbInterface + "/driver")
            && QFile::link(usbInterface, root + "/sys/class/usbmisc/lp0/device")
            && QFile::link(QString::fromLocal8Bit(slaveName), root + "/dev/usb/lp0");
    }

    ~PseudoCutterDevice()
    {
        unplug();
        if (m_slave >= 0)
            ::close(m_slave);
    }

    bool isReady() const { return m_ready; }

    // The master does not block, so a full terminal buffer gives a short or failed write, which
    // the comparison reports. QCOMPARE leaves only this function on failure; the calling test goes
    // on.
    void send(const QByteArray& bytes)
    {
        QCOMPARE(::write(m_master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // True once the driver has read everything sent so far.
    bool delivered() const
    {
        // Counts the bytes waiting on the slave side. A failed ioctl counts as not delivered, so a
        // waiting test keeps trying until its own timeout.
        int pending = 0;
        return ::ioctl(m_slave, FIONREAD, &pending) == 0 && pending == 0;
    }

    // What the driver wrote, once at least count bytes have arrived (empty after five seconds).
    QByteArray receive(int count)
    {
        QByteArray received;
        // At most 500 waits of 10 ms each. A read takes whatever is there, up to 256 bytes, so the
        // result can be longer than count, and anything added to a command shows if it arrives
        // along with it.
        for (int round = 0; round < 500 && received.size() < count; ++round) {
            pollfd readable{m_master, POLLIN, 0};
            if (::poll(&readable, 1, 10) == 1) {
                char buffer[256];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    received.append(buffer, int(n));
            }
        }
        return received;
    }

    // Hangs up the cutter's side: writes to the device fail from now on.
    void unplug()
    {
        // The destructor calls this too, perhaps after a test already has; the -1 set below keeps
        // the descriptor from being closed twice.
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    static void writeFile(const QString& name, const QByteArray& contents)
    {
        QFile file(name);
        if (file.open(QIODevice::WriteOnly))
            file.write(contents);
    }

    int m_master = -1;
    int m_slave = -1;
    bool m_ready = false;
};

// The smallest driver: one state that polls itself every 20 ms and counts its entries.
class PollingCutter : public AbstractCutter
{
    Q_OBJECT

public:
    PollingCutter()
        : AbstractCutter(velaCutterId, nullptr)
    {
    }

    // Both counters are raised in the cutter's thread and read in the test's, hence the atomics.
    QAtomicInt entries;
    QAtomicInt machinesCreated;

protected:
    void buildStateMachine() override
    {
        machinesCreated.ref();
        addState(Polling, &PollingCutter::enterPolling);
        // Polling has to be allowed to follow itself, because the delayed event from
        // enterPolling() asks for exactly this transition.
        addTransitions(Polling, {Polling});
        setInitialState(Polling);
    }

private:
    void enterPolling()
    {
        entries.ref();
        // Each entry posts the next, so the count keeps rising only while the main loop processes
        // events. Tests use it as a sign that the loop is turning.
        postDelayed(Polling, 20);
    }
};

// A driver that leaves the link's, the printer's and the service switch's events to the base.
class PlumbedCutter : public AbstractCutter
{
    Q_OBJECT

public:
    PlumbedCutter()
        : AbstractCutter(velaCutterId, nullptr)
    {
    }

    QStringList commands() const
    {
        // serviceCommand() appends in the cutter's thread while the test reads here, so both take
        // the lock and the test receives a copy.
        QMutexLocker locker(&m_lock);
        return m_commands;
    }

protected:
    MachineStates machineStates() const override
    {
        // Names the state for each event the base handles; the transitions below must permit the
        // moves that result.
        MachineStates states;
        states.connected = Online;
        states.disconnected = Offline;
        states.printing = Printing;
        states.serviceOff = Off;
        return states;
    }

    void buildStateMachine() override
    {
        addState(Offline, &PlumbedCutter::entered);
        addState(Online, &PlumbedCutter::entered);
        addState(Off, &PlumbedCutter::entered);
        addState(Printing, &PlumbedCutter::entered);
        // Off is reached from Offline or Online, but not from Printing. A test that switches the
        // service off after a sheet therefore has to see Offline first.
        addTransitions(Offline, {Online, Off});
        addTransitions(Online, {Offline, Off, Printing});
        addTransitions(Off, {Offline});
        addTransitions(Printing, {Offline});
        setInitialState(Offline);
    }

    void serviceCommand(const QString& command) override
    {
        QMutexLocker locker(&m_lock);
        m_commands << command;
    }

private:
    // The states need no work of their own; that they were entered shows in the published status.
    void entered() { }

    mutable QMutex m_lock;
    QStringList m_commands;
};

} // namespace

class TestAbstractCutter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithBaseStatus();
    void splitsRepliesIntoLines_data();
    void splitsRepliesIntoLines();
    void lineBreaksAfterLastLineStayForTheNext();
    void sendsCommandsAsLatin1WithNothingAdded();
    void enteredStateIsPublishedAsCutterStatus();
    void writeFailureGivesCommunicationError();
    void disabledCutterStaysClosedButProcessesEvents();
    void baseLeadsMachineOnLinkPrinterAndServiceEvents();

private:
    void startCutter(bool enabled = true);
    void run(AbstractCutter* cutter);
    QStringList publishedStates() const;
    bool send(const QString& command);

    QString m_root;
    PseudoCutterDevice* m_device = nullptr;
    // Set only by startCutter(); in tests that call run() with another driver it stays null, and
    // m_driver is the one to use.
    PollingCutter* m_cutter = nullptr;
    AbstractCutter* m_driver = nullptr;
    QThread* m_thread = nullptr;
    QStringList m_lines;
    QList<QVariantMap> m_published;
    int m_connections = 0;
    int m_lostConnections = 0;
};

void TestAbstractCutter::initTestCase()
{
    m_root = velaTestHome() + "/devices";
    // Set before any cutter exists, so that every driver started here looks for its device below
    // the test's own directory.
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_root));
}

void TestAbstractCutter::init()
{
    // Removes the tree of the previous test, whose lp0 link names a terminal that is gone and
    // would make the new links fail.
    QDir(m_root).removeRecursively();
    m_device = new PseudoCutterDevice(m_root);
    QVERIFY(m_device->isReady());
    m_lines.clear();
    m_published.clear();
    m_connections = 0;
    m_lostConnections = 0;
}

void TestAbstractCutter::cleanup()
{
    if (m_thread) {
        // The interruption request is for the main loop and quit() for the thread's event loop.
        // Only when wait() returns is the driver gone as well, since its deleteLater() is tied to
        // the end of the thread.
        m_thread->requestInterruption();
        m_thread->quit();
        QVERIFY(m_thread->wait());
        delete m_thread;
    }
    // Status reports still queued from the cutter that has gone must not reach the next test.
    QCoreApplication::sendPostedEvents();
    m_thread = nullptr;
    m_cutter = nullptr;
    m_driver = nullptr;
    // The device outlives the driver, so closing it cannot cause a late connection error in a
    // running loop.
    delete m_device;
    m_device = nullptr;
}

// Runs the cutter's work loop in a thread of its own; what it emits arrives here queued.
void TestAbstractCutter::startCutter(bool enabled)
{
    m_cutter = new PollingCutter;
    // Done before the thread starts, so the main loop finds the service disabled from its first
    // round and has no chance to open the device.
    if (!enabled)
        m_cutter->setServiceEnabled(false);
    run(m_cutter);
}

void TestAbstractCutter::run(AbstractCutter* cutter)
{
    m_driver = cutter;
    // All connections are made before the thread starts, so no early signal is missed. The context
    // object lives in the test's thread, which makes delivery queued and lets the lambdas fill the
    // members without a lock.
    connect(cutter, &AbstractCutter::gotData, this, [this](const QString& line) { m_lines << line; });
    connect(cutter, &VelaDevice::statusChanged, this, [this](const QVariantMap& status) { m_published << status; });
    connect(cutter, &AbstractCutter::gotConnection, this, [this] { ++m_connections; });
    connect(cutter, &AbstractCutter::lostConnection, this, [this] { ++m_lostConnections; });
    m_thread = new QThread;
    cutter->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, cutter, &QObject::deleteLater);
    m_thread->start();
    // Posted rather than called, so the loop runs in the cutter's thread; a direct call would keep
    // the test from going on.
    QMetaObject::invokeMethod(cutter, &AbstractCutter::mainLoop, Qt::QueuedConnection);
}

// Every state published, a state that publishes itself again counted once.
QStringList TestAbstractCutter::publishedStates() const
{
    QStringList states;
    for (const QVariantMap& status : m_published) {
        const QString state = status.value("cutterStatus").toString();
        // Only neighbours are merged: Polling, Polling, CommunicationError, Polling gives three
        // entries, with Polling in it twice.
        if (states.isEmpty() || states.last() != state)
            states << state;
    }
    return states;
}

bool TestAbstractCutter::send(const QString& command)
{
    // Stays false if the call cannot be made. The blocking call waits until the cutter's thread
    // has run sendCommand, so it needs a running loop there and must not be made from that thread
    // itself.
    bool sent = false;
    QMetaObject::invokeMethod(m_driver, "sendCommand", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, sent),
                              Q_ARG(QString, command));
    return sent;
}

void TestAbstractCutter::startsWithBaseStatus()
{
    PollingCutter cutter;
    QCOMPARE(cutter.getStatusValue("cutterType").toString(), QString("KORVEN Vela"));
    QCOMPARE(cutter.getStatusValue("serviceEnabled").toBool(), true);
    // Without a main loop no state has been entered, so there is no cutterStatus yet.
    QVERIFY(!cutter.getStatusValue("cutterStatus").isValid());
    QVERIFY(cutter.cutPath().isEmpty());

    cutter.setStatus("cutterFirmware", "1.0");
    QCOMPARE(cutter.removeStatus("cutterFirmware"), 1);
    QCOMPARE(cutter.removeStatus("cutterFirmware"), 0);
    cutter.setServiceEnabled(false);
    // Setting the status up again must keep the service switch as it was and not put it back to
    // the default true.
    cutter.initStatus();
    QCOMPARE(cutter.getStatusValue("serviceEnabled").toBool(), false);
}

void TestAbstractCutter::splitsRepliesIntoLines_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one line") << QList<QByteArray>{"BEAK;"} << QStringList{"BEAK"};
    // The first read ends without a semicolon, so BE has to be kept until AK; completes the line.
    QTest::newRow("split across two reads") << QList<QByteArray>{"BE", "AK;"} << QStringList{"BEAK"};
    QTest::newRow("burst of lines") << QList<QByteArray>{"INIT=1;VER1.2;EEP=OK;"}
                                    << QStringList{"INIT=1", "VER1.2", "EEP=OK"};
    // Empty lines count as lines: A;;B; gives three, and the second read, only white space before
    // its semicolon, gives a fourth that is empty.
    QTest::newRow("empty lines") << QList<QByteArray>{"A;;B;", " \t;"} << QStringList{"A", "", "B", ""};
    QTest::newRow("white space around") << QList<QByteArray>{"\r\n  FEED=OK \v\f;"} << QStringList{"FEED=OK"};
    // Replies are decoded as UTF-8, so the two bytes c3 a4 become one character; commands, in
    // contrast, go out as Latin-1.
    QTest::newRow("UTF-8") << QList<QByteArray>{"EVT=\xc3\xa4;"} << QStringList{QString::fromUtf8("EVT=\xc3\xa4")};
}

void TestAbstractCutter::splitsRepliesIntoLines()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, lines);
    startCutter();
    QTRY_VERIFY(m_connections > 0);
    for (int i = 0; i < reads.size(); ++i) {
        m_device->send(reads.at(i));
        QTRY_VERIFY(m_device->delivered()); // so the next piece comes in a read of its own
    }
    QTRY_COMPARE(m_lines, lines);
}

void TestAbstractCutter::lineBreaksAfterLastLineStayForTheNext()
{
    startCutter();
    QTRY_VERIFY(m_connections > 0);
    // The line break and PART stay in the buffer as an unfinished line. When IAL; arrives, the
    // break is trimmed from the front and PARTIAL comes out as one line.
    m_device->send("OK;\r\nPART");
    QTRY_COMPARE(m_lines, QStringList{"OK"});
    m_device->send("IAL;");
    QTRY_COMPARE(m_lines, QStringList({"OK", "PARTIAL"}));
}

void TestAbstractCutter::sendsCommandsAsLatin1WithNothingAdded()
{
    startCutter();
    QVERIFY(send(QString::fromUtf8("HAHN;DAT=\xc3\x84;")));
    // The two UTF-8 bytes c3 84 are one character and leave as the single byte c4: nine bytes
    // before it and the semicolon after it make 11.
    QCOMPARE(m_device->receive(11), QByteArray("HAHN;DAT=\xc4;"));
    // The space in front and the line feed at the end must arrive too: commands are not trimmed as
    // replies are.
    QVERIFY(send(" PS=124;\n"));
    QCOMPARE(m_device->receive(9), QByteArray(" PS=124;\n"));
}

void TestAbstractCutter::enteredStateIsPublishedAsCutterStatus()
{
    startCutter();
    QTRY_VERIFY(!m_published.isEmpty());
    const QVariantMap status = m_published.first();
    QCOMPARE(status.value("cutterStatus").toString(), QString("Polling"));
    QCOMPARE(status.value("cutterType").toString(), QString("KORVEN Vela"));
    QCOMPARE(status.value("serviceEnabled").toBool(), true);
}

void TestAbstractCutter::writeFailureGivesCommunicationError()
{
    startCutter();
    QTRY_VERIFY(m_connections > 0);
    m_device->unplug();
    // With the master closed the write fails, and the caller learns of it from the return value
    // before the signal and the status follow.
    QVERIFY(!send("HAHN;"));
    QTRY_VERIFY(m_lostConnections > 0);
    // The polling state publishes itself again right after, so the error is looked for among all
    // published states rather than in the last one.
    const auto published = [this] {
        QStringList states;
        for (const QVariantMap& status : qAsConst(m_published))
            states << status.value("cutterStatus").toString();
        return states;
    };
    QTRY_VERIFY(published().contains("CommunicationError"));
}

void TestAbstractCutter::disabledCutterStaysClosedButProcessesEvents()
{
    startCutter(false);
    QTRY_VERIFY(m_cutter->entries > 3); // the machine's delayed events keep coming
    // The lambda writes to a local variable by reference, which works because the blocking call
    // returns only after the lambda has run.
    bool called = false;
    QMetaObject::invokeMethod(
        m_cutter, [&called] { called = true; }, Qt::BlockingQueuedConnection);
    QVERIFY(called);
    // Repeated rounds of the loop must not build the state machine again.
    QCOMPARE(m_cutter->machinesCreated.loadRelaxed(), 1);
    QCOMPARE(m_connections, 0);
    QVERIFY(m_lines.isEmpty());

    // Nothing is read while disabled, however often the loop goes round; once enabled, the reply
    // waiting on the line arrives.
    m_device->send("BEAK;");
    // The count is taken after the reply was sent, so the three further entries prove that the
    // loop turned while the reply was waiting.
    const int entries = m_cutter->entries.loadAcquire();
    QTRY_VERIFY(m_cutter->entries.loadAcquire() >= entries + 3);
    QVERIFY(m_lines.isEmpty());
    QMetaObject::invokeMethod(m_cutter, "setServiceEnabled", Qt::QueuedConnection, Q_ARG(bool, true));
    QTRY_COMPARE(m_lines, QStringList{"BEAK"});
    QVERIFY(m_connections > 0);
}

// The driver names the states; the base moves the machine into them when the link opens and
// fails, when the printer starts a sheet and when the service is switched off, and passes the
// API's commands on.
void TestAbstractCutter::baseLeadsMachineOnLinkPrinterAndServiceEvents()
{
    auto* cutter = new PlumbedCutter;
    run(cutter);
    QTRY_VERIFY(publishedStates().contains("Online"));
    // The signals are emitted in the cutter's own thread, in the order posted: the sheet starts,
    // then the command follows.
    QMetaObject::invokeMethod(
        cutter, [cutter] { emit cutter->printingStarted(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        cutter, [cutter] { emit cutter->executeCommand("eject"); }, Qt::QueuedConnection);
    QTRY_VERIFY(publishedStates().contains("Printing"));
    m_device->unplug();
    // The failed write makes the loss of the link certain to be noticed; the machine has to leave
    // Printing for Offline by itself.
    QVERIFY(!send("HAHN;"));
    QTRY_VERIFY(publishedStates().contains("Offline"));
    QMetaObject::invokeMethod(
        cutter, [cutter] { emit cutter->enableService(false); }, Qt::QueuedConnection);
    // The last state is checked here, because Off must also remain: a disabled service must not
    // move on to another state.
    QTRY_VERIFY2(publishedStates().last() == "Off", qPrintable(publishedStates().join(' ')));
    // The link's reader may notice the hang-up before the write does: the error may come twice.
    const QStringList states = publishedStates();
    // Only the first four states have a fixed order. The search for Offline starts at index 4,
    // since index 0 already holds the one from the start.
    QVERIFY2(states.mid(0, 4) == QStringList({"Offline", "Online", "Printing", "CommunicationError"}),
             qPrintable(states.join(' ')));
    QVERIFY2(states.indexOf("Offline", 4) > 0, qPrintable(states.join(' ')));
    // The command arrived exactly once, although it was sent around the start of a sheet and the
    // link failed afterwards.
    QCOMPARE(cutter->commands(), QStringList{"eject"});
}

VELA_TEST_MAIN_SCALED(TestAbstractCutter)
#include "tst_abstractcutter.moc"
