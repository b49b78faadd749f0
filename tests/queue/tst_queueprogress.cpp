// What the queue makes of each copy: the next sheet printed once the last is handed over, each
// cut along its own outline, a copy done only once cut, lost and
// rejected sheets printed again, an order resumed after a restart at its first uncut copy, copies
// that cannot be made reported, and the queue's status. The printer is the simulator's; the
// cutter is the recording one, told what becomes of each sheet.
#include "CutterFactory.h"
#include "CutterQueue.h"
#include "LogCapture.h"
#include "RecordingCutter.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"
#include "VelaTestOrderName.h"
#include "VelaTestSimulator.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int sheetTimeoutMs = 30000;

QString queueDir()
{
    return VelaSettings::instance()->queueDirectory();
}

QStringList queueFolders()
{
    return orderLabels(QDir(queueDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
}

// An order folder with a red picture, a file that is no picture, and the order; its folder is
// last modified ageMinutes ago.
QString makeOrder(const QString& name, int ageMinutes, const QByteArray& order)
{
    const QString folder = queueDir() + '/' + orderFolderName(name);
    if (!QDir().mkpath(folder))
        return QString();
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(folder + "/red.png");
    writeTestFile(folder + "/broken.png", "no picture at all");
    writeTestFile(folder + "/order.json", order);
    const qint64 ms = QDateTime::currentDateTime().addSecs(-60 * ageMinutes).toMSecsSinceEpoch();
    const timespec stamp{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    const timespec times[2] = {stamp, stamp};
    ::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0);
    return folder;
}

const QByteArray twoStickers = R"({"10x15ips": [{"file": "red.png", "cutMode": "circle.svg"}],
    "KAV_ZoduvorAvivavoProduct:b": [{"file": "red.png", "cutMode": "hexagon.svg"}]})";
const QByteArray threeCopies = R"({"10x15ips": [{"file": "red.png", "cutMode": "circle.svg", "qty": 3}]})";
const QByteArray oneCopy = R"({"10x15ips": [{"file": "red.png", "cutMode": "circle.svg"}]})";

QPainterPath templatePath(const QString& name)
{
    return KAV_StickerCutPath(":/templates/" + name, name, 16, VelaPrinter::printSize()).painterPath();
}

QPainterPath circlePath()
{
    return templatePath("circle.svg");
}

QPainterPath hexagonPath()
{
    return templatePath("hexagon.svg");
}

// Keeps the entries of a directory from being renamed or removed while it lives: by its
// permissions, or for root, who ignores them, by the file system's immutable flag.
class LockedDirectory
{
public:
    explicit LockedDirectory(const QString& path)
        : m_path(path)
    {
        m_locked = setLocked(true);
    }
    ~LockedDirectory()
    {
        if (m_locked)
            setLocked(false);
    }
    bool isLocked() const { return m_locked; }

private:
    bool setLocked(bool locked)
    {
        if (::geteuid() != 0) {
            const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
            return QFile::setPermissions(m_path, locked ? readOnly : readOnly | QFileDevice::WriteOwner);
        }
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

    QString m_path;
    bool m_locked = false;
};

} // namespace

class TestQueueProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void theNextSheetPrintsOnceTheLastIsHandedOver();
    void aLostSheetLeavesTheNextItsOwnOutline();
    void sheetsNotCutArePrintedAgain_data();
    void sheetsNotCutArePrintedAgain();
    void restartResumesAtTheFirstUncutCopy();
    void progressOfAnotherOrderCountsForNothing();
    void nothingIsPrintedUntilTheCutterIsIdle();
    void copiesThatCannotBeMadeAreReported();
    void aFolderThatCannotBeFinishedIsLeftAlone();

private:
    void startQueue(const RecordingCutter::Behaviour& behaviour);
    void stopQueue();
    void settle();
    QString queueState() const;
    int sheetsPrinted() const;

    std::unique_ptr<VelaTestSimulator> m_simulator;
    RecordingCutter* m_cutter = nullptr;
    CutterQueue* m_queue = nullptr;
    QVariantMap m_queueStatus;
};

void TestQueueProgress::initTestCase()
{
    CutterQueue::timing().startupPauseMs = 1;
    CutterQueue::timing().printerRetryMs = 50;
    AbstractCutter::timing().absentSleepMs = 20;
    VelaSettings::instance()->setPrinterUSBDevice("1452:8b01");
    VelaSettings::instance()->setOrderRetainHours(168);
}

void TestQueueProgress::init()
{
    CutterQueue::timing().startupIdleMs = CutterQueue::Timing().startupIdleMs;
    QDir(queueDir()).removeRecursively();
    QVERIFY(QDir().mkpath(queueDir()));
    m_simulator = std::make_unique<VelaTestSimulator>();
    VelaTestSimulator::Options options;
    options.autoCut = true; // the recording cutter takes no paper: the printer drops each sheet
    QVERIFY(m_simulator->start(options));
}

void TestQueueProgress::cleanup()
{
    stopQueue();
    m_simulator.reset();
    CutterFactory::replace({});
}

void TestQueueProgress::startQueue(const RecordingCutter::Behaviour& behaviour)
{
    CutterFactory::replace([this, behaviour](quint32 usbId) {
        m_cutter = new RecordingCutter(usbId, behaviour);
        return m_cutter;
    });
    m_queueStatus.clear();
    m_queue = new CutterQueue;
    connect(
        m_queue, &CutterQueue::statusChanged, this, [this](const QVariantMap& status) { m_queueStatus = status; },
        Qt::QueuedConnection);
}

// As a restart of the service does: whatever the queue was doing stays as it is on disk.
void TestQueueProgress::stopQueue()
{
    delete m_queue;
    m_queue = nullptr;
    m_cutter = nullptr;
}

// Waits until whatever the last event has set off has run: a no-op passed through the printer's
// thread, then the cutter's, then the queue's own (the test's thread) runs after every event
// posted before it.
void TestQueueProgress::settle()
{
    for (QObject* device : {static_cast<QObject*>(m_queue->printer()), static_cast<QObject*>(m_cutter)})
        QVERIFY(QMetaObject::invokeMethod(
            device, [] {}, Qt::BlockingQueuedConnection));
    bool done = false;
    QMetaObject::invokeMethod(
        m_queue, [&done] { done = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(done);
    // The status the queue sent meanwhile.
    QCoreApplication::processEvents();
}

QString TestQueueProgress::queueState() const
{
    return m_queueStatus.value("queueState").toString();
}

int TestQueueProgress::sheetsPrinted() const
{
    return m_cutter ? int(m_cutter->cutPaths().size()) : 0;
}

void TestQueueProgress::theNextSheetPrintsOnceTheLastIsHandedOver()
{
    const QString folder = makeOrder("pair", 20, twoStickers);
    const QString newer = makeOrder("newer", 10, oneCopy);
    startQueue({true, false, false, false});

    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 1, sheetTimeoutMs);
    QVERIFY(m_cutter->cutPaths().at(0).painterPath() == circlePath());
    settle();
    QCOMPARE(orderLabel(m_queueStatus.value("queueOrder").toString()), QString("pair"));
    QCOMPARE(m_queueStatus.value("queueCopy").toInt(), 1);
    QCOMPARE(m_queueStatus.value("queueCopies").toInt(), 2);
    QCOMPARE(queueState(), QString("cutting"));
    // Taken over, but not yet cut free from the roll: nothing else may print.
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 1, sheetTimeoutMs);
    settle();
    QCOMPARE(progressOf(folder), QStringList({"printed 1", "pending 0"}));

    // Handed over: the second sheet prints while the first is cut, and waits in the printer.
    m_cutter->handOver();
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 2, sheetTimeoutMs);
    settle();
    QCOMPARE(queueState(), QString("printing and cutting"));
    QCOMPARE(m_queueStatus.value("queueCopy").toInt(), 2);
    QCOMPARE(progressOf(folder), QStringList({"printed 1", "printed 1"}));
    m_cutter->cutSheet();
    settle();
    QCOMPARE(progressOf(folder), QStringList({"cut 1", "printed 1"}));
    QCOMPARE(queueState(), QString("printing"));
    QCOMPARE(m_simulator->sheetFiles().size(), 2);

    // The cutter takes the second sheet with its own outline; at its hand-over the next order's
    // sheet prints, and the first order ends only with its last cut.
    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 2, sheetTimeoutMs);
    QVERIFY(m_cutter->cutPaths().at(1).painterPath() == hexagonPath());
    m_cutter->handOver();
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 3, sheetTimeoutMs);
    settle();
    QCOMPARE(orderLabel(m_queueStatus.value("queueOrder").toString()), QString("newer"));
    QCOMPARE(queueFolders(), QStringList({"newer", "pair"}));
    m_cutter->cutSheet();
    QTRY_COMPARE(queueFolders(), QStringList({"newer", "pair.done"}));
    QCOMPARE(progressOf(folder + ".done"), QStringList({"cut 1", "cut 1"}));

    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 3, sheetTimeoutMs);
    QVERIFY(m_cutter->cutPaths().at(2).painterPath() == circlePath());
    m_cutter->cutSheet();
    QTRY_COMPARE(queueFolders(), QStringList({"newer.done", "pair.done"}));
    QCOMPARE(progressOf(newer + ".done"), QStringList({"cut 1"}));
    settle();
    QCOMPARE(queueState(), QString("idle"));
    QCOMPARE(m_simulator->sheetFiles().size(), 3);
}

// The cutter loses the sheet it cuts while the next one prints: the next keeps its outline, and
// the lost copy is printed again with its own.
void TestQueueProgress::aLostSheetLeavesTheNextItsOwnOutline()
{
    const QString folder = makeOrder("pair", 1, twoStickers);
    startQueue({true, false, false, true});
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 2, sheetTimeoutMs);
    settle();
    m_cutter->loseSheet("cutter: LIDOPEN");
    settle();
    QCOMPARE(progressOf(folder), QStringList({"pending 1: cutter: LIDOPEN", "printed 1"}));
    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 2, sheetTimeoutMs);
    QVERIFY(m_cutter->cutPaths().at(1).painterPath() == hexagonPath());
    QTRY_COMPARE_WITH_TIMEOUT(m_simulator->sheetFiles().size(), 3, sheetTimeoutMs);
    m_cutter->cutSheet();
    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 3, sheetTimeoutMs);
    QVERIFY(m_cutter->cutPaths().at(2).painterPath() == circlePath());
    m_cutter->cutSheet();
    QTRY_COMPARE(queueFolders(), QStringList{"pair.done"});
    QCOMPARE(progressOf(folder + ".done"), QStringList({"cut 2: cutter: LIDOPEN", "cut 1"}));
}

void TestQueueProgress::sheetsNotCutArePrintedAgain_data()
{
    QTest::addColumn<QStringList>("outcomes"); // of the sheets of one copy, in turn
    QTest::addColumn<QString>("progress");
    QTest::newRow("lost") << QStringList{"lost", "cut"} << "cut 2: cutter: LIDOPEN";
    QTest::newRow("rejected twice") << QStringList{"rejected", "rejected", "cut"} << "cut 3: cutter: no marks found";
    QTest::newRow("rejected three times") << QStringList{"rejected", "lost", "rejected", "rejected"}
                                          << "failed 4: 3 sheets could not be cut: cutter: no marks found";
}

void TestQueueProgress::sheetsNotCutArePrintedAgain()
{
    QFETCH(QStringList, outcomes);
    QFETCH(QString, progress);
    const QString folder = makeOrder("order", 1, oneCopy);
    startQueue({true, false, false});
    if (outcomes.last() == "rejected")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copy 1 of 1 \\('red.png'\\) failed: 3 sheets"));
    for (int sheet = 1; sheet <= outcomes.size(); ++sheet) {
        QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), sheet, sheetTimeoutMs);
        settle();
        const QString outcome = outcomes.at(sheet - 1);
        if (outcome == "cut")
            m_cutter->cutSheet();
        else if (outcome == "lost")
            m_cutter->loseSheet("cutter: LIDOPEN");
        else
            m_cutter->rejectSheet("cutter: no marks found");
        m_cutter->reportIdle();
    }
    QTRY_COMPARE(queueFolders(), QStringList{"order.done"});
    QCOMPARE(progressOf(folder + ".done"), QStringList{progress});
    QCOMPARE(sheetsPrinted(), outcomes.size());
    if (progress.startsWith("failed"))
        QTRY_VERIFY(m_queueStatus.value("queueFailure")
                        .toString()
                        .startsWith(orderFolderName("order") + " copy 1 of 1 (red.png): 3 sheets"));
}

void TestQueueProgress::restartResumesAtTheFirstUncutCopy()
{
    const QString folder = makeOrder("order", 1, threeCopies);
    startQueue({true, false, false, false});
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 1, sheetTimeoutMs);
    m_cutter->cutSheet();
    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(sheetsPrinted(), 2, sheetTimeoutMs);
    settle();
    // Stopped with the second copy's sheet in the machine.
    stopQueue();
    QCOMPARE(progressOf(folder), QStringList({"cut 1", "printed 1", "pending 0"}));

    startQueue({});
    QTRY_COMPARE_WITH_TIMEOUT(queueFolders(), QStringList{"order.done"}, sheetTimeoutMs);
    QCOMPARE(sheetsPrinted(), 2);
    QCOMPARE(progressOf(folder + ".done"), QStringList({"cut 1", "cut 2", "cut 1"}));
    QTRY_COMPARE(m_simulator->sheetFiles().size(), 4);
}

// An order printed again is a copy of a finished folder, its progress file with it.
void TestQueueProgress::progressOfAnotherOrderCountsForNothing()
{
    const QString folder = makeOrder("again", 1, oneCopy);
    writeTestFile(folder + "/progress.json", R"({"order": "first",
        "copies": [{"sticker": 0, "copy": 1, "file": "red.png", "state": "cut", "sheets": 1, "rejected": 0}]})");
    startQueue({});
    QTRY_COMPARE_WITH_TIMEOUT(queueFolders(), QStringList{"again.done"}, sheetTimeoutMs);
    QCOMPARE(sheetsPrinted(), 1);
    QCOMPARE(progressOf(folder + ".done"), QStringList{"cut 1"});
}

void TestQueueProgress::nothingIsPrintedUntilTheCutterIsIdle()
{
    makeOrder("early", 1, oneCopy);
    // The cutter does not report idle; the start-up takes the order up all the same.
    CutterQueue::timing().startupIdleMs = 20;
    startQueue({false, true, true});
    QTRY_COMPARE(queueState(), QString("waiting for cutter: WaitForConnection"));
    QCOMPARE(orderLabel(m_queueStatus.value("queueOrder").toString()), QString("early"));
    settle();
    QCOMPARE(sheetsPrinted(), 0);
    QVERIFY(m_simulator->sheetFiles().isEmpty());
    m_cutter->reportIdle();
    QTRY_COMPARE_WITH_TIMEOUT(queueFolders(), QStringList{"early.done"}, sheetTimeoutMs);
    QCOMPARE(sheetsPrinted(), 1);
}

void TestQueueProgress::copiesThatCannotBeMadeAreReported()
{
    const QString folder =
        makeOrder("order", 1, R"([{"10x15ips": [{"file": "broken.png", "cutMode": "circle.svg", "qty": 2}]},
        {"10x15ips": [{"file": "red.png", "cutMode": "square.svg"}]}])");
    for (int copy = 1; copy <= 2; ++copy) {
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("CutterQueue::executeSession('%1') copy %2 of 3 "
                                                "('broken.png') failed: the picture cannot be read")
                                            .arg(orderFolderName("order"))
                                            .arg(copy)));
    }
    startQueue({});
    QTRY_COMPARE_WITH_TIMEOUT(queueFolders(), QStringList{"order.done"}, sheetTimeoutMs);
    QCOMPARE(progressOf(folder + ".done"),
             QStringList({"failed 0: the picture cannot be read", "failed 0: the picture cannot be read", "cut 1"}));
    QTRY_COMPARE(m_queueStatus.value("queueFailure").toString(),
                 orderFolderName("order") + " copy 2 of 3 (broken.png): the picture cannot be read");
    QCOMPARE(sheetsPrinted(), 1);
}

// A finished order whose folder the queue may neither rename nor remove (a read-only queue
// directory) is taken up once, not for ever, and later orders still run.
void TestQueueProgress::aFolderThatCannotBeFinishedIsLeftAlone()
{
    const QString folder = makeOrder("stuck", 2, oneCopy);
    writeTestFile(folder + "/progress.json", R"({"order": ")" + orderFolderName("stuck").toUtf8() + R"(",
        "copies": [{"sticker": 0, "copy": 1, "file": "red.png", "state": "cut", "sheets": 1, "rejected": 0}]})");
    {
        const LockedDirectory locked(queueDir());
        if (!locked.isLocked())
            QSKIP("the queue directory cannot be made read-only here");
        // Idle alone is not enough: the queue may report idle before it has tried the folder.
        const LogCapture log;
        const QString leftAlone = "CutterQueue::executeSession('" + orderFolderName("stuck")
            + "') its folder can be neither renamed nor removed and is left alone";
        startQueue({});
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QtWarningMsg, leftAlone), sheetTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(queueState(), QString("idle"), sheetTimeoutMs);
        settle();
    }
    makeOrder("next", 1, oneCopy);
    QMetaObject::invokeMethod(m_queue, &CutterQueue::checkQueue, Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(queueFolders(), QStringList({"next.done", "stuck"}), sheetTimeoutMs);
    QCOMPARE(sheetsPrinted(), 1);
}

VELA_TEST_MAIN(TestQueueProgress)
#include "tst_queueprogress.moc"
