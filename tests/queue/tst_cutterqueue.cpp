/*
 * Tests the queue in two ways. Table tests call the helpers for device ids, retention, order files
 * and sticker jobs directly, without a queue. The others lay out folders and settings first and
 * then call startQueue, which puts a RecordingCutter behind the factory and creates a real
 * CutterQueue; they judge it by the folders left on disk, the statuses it emits and the log. The
 * settings and timings are shared by the whole process, so init puts back what a test may have
 * changed, and cleanup deletes the queue before it resets the factory.
 */
#include "CutterFactory.h"
#include "CutterQueue.h"
#include "LogCapture.h"
#include "RecordingCutter.h"
#include "VelaDeviceThreads.h"
#include "VelaOrderFile.h"
#include "VelaPrinter.h"
#include "VelaQueueDirectory.h"
#include "VelaSettings.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"
#include "VelaTestOrderName.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString queueDir()
{
    return VelaSettings::instance()->queueDirectory();
}

QString sessionDir()
{
    return VelaSettings::instance()->sessionDirectory();
}

// Sets access and modification time alike, to the millisecond: 1500 ms becomes 1 s and 500000000
// ns. A failing QVERIFY in a helper such as this one only leaves the helper; the test is marked as
// failed but its caller runs on.
void setModified(const QString& path, const QDateTime& time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const timespec stamp{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    const timespec times[2] = {stamp, stamp};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

const QByteArray oneSheet = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "sticker.png", "cutMode": "svg"}]}])";

// An order in the queue directory, one sheet unless told otherwise, last modified ageMinutes ago.
// A name ending in "+" makes an order already begun: it has a progress file.
void makeOrder(QString name, int ageMinutes, const QByteArray& contents = oneSheet)
{
    // The mark is taken off before the name is used, so "begun+" makes the order that queueFolders
    // and takenOrder show as "begun".
    const bool begun = name.endsWith('+');
    name.remove('+');
    // The tests speak of orders by short labels. From here on the name is the one the folder has
    // on disk, and orderLabel and orderLabels lead back to the label.
    name = orderFolderName(name);
    const QString folder = queueDir() + '/' + name;
    QVERIFY(QDir().mkpath(folder));
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(folder + "/sticker.png"));
    QFile order(folder + "/order.json");
    QVERIFY(order.open(QIODevice::WriteOnly));
    order.write(contents);
    order.close();
    if (begun) {
        QFile progress(folder + "/progress.json");
        QVERIFY(progress.open(QIODevice::WriteOnly));
        // The progress file names its order by the folder name, not by the label.
        progress.write(R"({"copies": [], "order": ")" + name.toUtf8() + R"("})");
    }
    // This has to come last: each file created in the folder sets the folder's modification time
    // to now, which would undo the age.
    setModified(folder, QDateTime::currentDateTime().addSecs(-60 * ageMinutes));
}

QStringList queueFolders()
{
    return orderLabels(QDir(queueDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
}

// Puts a job into one line, picture|cut file|mode|increase|quantity, so that a table row can state
// it and a failure shows every field. The folder differs from run to run and is written as "@": a
// picture a.png without a cut file reads "@/a.png||svg|16|1".
QString describe(const StickerJob& job, const QString& folder)
{
    return QStringList{job.imageFile, job.cutFile, job.cutMode, QString::number(job.cutIncrease),
                       QString::number(job.quantity)}
        .join('|')
        .replace(folder, "@");
}

} // namespace

class TestCutterQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceIdFromText_data();
    void deviceIdFromText();
    void retentionLimit_data();
    void retentionLimit();
    void readOrder_data();
    void readOrder();
    void stickerJobs_data();
    void stickerJobs();

    void cutterChosenByConfiguredId_data();
    void cutterChosenByConfiguredId();
    void checkRetiresOldFolders_data();
    void checkRetiresOldFolders();
    void retentionSweepsWhileRunning();
    void staleSessionsAreRemoved();

private:
    CutterQueue* startQueue(const RecordingCutter::Behaviour& behaviour);
    // The order the queue reported last as the one it works on.
    QString takenOrder() const;

    // Set by the factory when the queue asks for its cutter. The test does not delete it; cleanup
    // only clears the pointer once the queue is gone.
    RecordingCutter* m_cutter = nullptr;
    quint32 m_requestedCutterId = 0;
    CutterQueue* m_queue = nullptr;
    // Made anew by each startQueue, so it holds the statuses of the latest queue only. takenOrder
    // reads it and may not be called before startQueue.
    std::unique_ptr<QSignalSpy> m_statusSpy;
};

// Sets what holds for the whole run; init does not touch these two values again.
void TestCutterQueue::initTestCase()
{
    // No printer: the order chosen waits for one, and the folders show what the check chose.
    VelaSettings::instance()->setPrinterUSBDevice("0:0");
    // The recording cutter has no device: its work loop only sleeps between its events.
    AbstractCutter::timing().absentSleepMs = 20;
}

void TestCutterQueue::init()
{
    // The start-up idle keeps its length, which a cutter reporting idle at once never waits out.
    CutterQueue::timing() = CutterQueue::Timing();
    // Has to follow the reset above, which also undoes the sweep interval that
    // retentionSweepsWhileRunning sets.
    CutterQueue::timing().startupPauseMs = 1;
    QDir(queueDir()).removeRecursively();
    QVERIFY(QDir().mkpath(queueDir()));
    // One week. Tests that need a shorter retention set one hour themselves, and this puts the
    // week back for the next test.
    VelaSettings::instance()->setOrderRetainHours(168);
    VelaSettings::instance()->setCutterUSBDevice("f1e7:5c04");
}

// Runs after every test, a failed one included. The table tests start no queue, and deleting the
// null pointer then does nothing.
void TestCutterQueue::cleanup()
{
    delete m_queue;
    m_queue = nullptr;
    m_cutter = nullptr;
    CutterFactory::replace({});
}

// The factory has to be replaced before the queue is created, because the queue asks for its
// cutter while it is being constructed; cutterChosenByConfiguredId reads the requested id straight
// after this call. For the same reason, settings such as the cutter's id are set beforehand. A
// test that calls this twice deletes the first queue itself, since the pointer is overwritten.
CutterQueue* TestCutterQueue::startQueue(const RecordingCutter::Behaviour& behaviour)
{
    // The behaviour is captured by value, because the factory stays in place until cleanup, long
    // after this call has returned.
    CutterFactory::replace([this, behaviour](quint32 usbId) {
        m_requestedCutterId = usbId;
        m_cutter = new RecordingCutter(usbId, behaviour);
        return m_cutter;
    });
    m_queue = new CutterQueue;
    m_statusSpy = std::make_unique<QSignalSpy>(m_queue, &CutterQueue::statusChanged);
    return m_queue;
}

QString TestCutterQueue::takenOrder() const
{
    // Searches from the newest status back and passes over those without an order, so the answer
    // stays the same when the queue has gone on to report none. It is empty if no status has named
    // an order yet.
    for (int i = m_statusSpy->count() - 1; i >= 0; --i) {
        const QString order = m_statusSpy->at(i).value(0).toMap().value("queueOrder").toString();
        if (!order.isEmpty())
            return order;
    }
    return QString();
}

// The id holds the vendor in its upper 16 bits and the product in its lower 16, both read as
// hexadecimal: "1452:8b01" gives 0x1452 and 0x8b01, together 0x14528b01. A part that is missing or
// no number counts as 0 and leaves the other part as it is.
void TestCutterQueue::deviceIdFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("id");
    QTest::newRow("Vela cutter") << "f1e7:5c04" << 0xf1e75c04u;
    QTest::newRow("upper case") << "F1E7:5CC3" << 0xf1e75cc3u;
    QTest::newRow("DNP printer") << "1452:8b01" << 0x14528b01u;
    QTest::newRow("vendor no number") << "zz:5c04" << 0x00005c04u;
    QTest::newRow("no product") << "1452" << 0x14520000u;
    QTest::newRow("third field ignored") << "1:2:3" << 0x00010002u;
    QTest::newRow("empty") << "" << 0u;
}

void TestCutterQueue::deviceIdFromText()
{
    QFETCH(QString, text);
    QFETCH(quint32, id);
    QCOMPARE(VelaDeviceThreads::deviceId(text), id);
}

// The limit itself still counts as within the retention: a folder is past it only when its age is
// greater, by as little as a millisecond.
void TestCutterQueue::retentionLimit_data()
{
    // All rows share this one moment, so the differences are exact however long the table takes to
    // run.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 week = 168 * 3600000LL;
    QTest::addColumn<QDateTime>("modified");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<qint64>("retention");
    QTest::addColumn<bool>("past");
    QTest::newRow("exactly at the limit") << now.addMSecs(-week) << now << week << false;
    QTest::newRow("a millisecond over") << now.addMSecs(-week - 1) << now << week << true;
    QTest::newRow("no retention, same moment") << now << now << 0LL << false;
    QTest::newRow("no retention, a millisecond old") << now.addMSecs(-1) << now << 0LL << true;
    // The age is negative here, -60000 ms, and so not greater than a retention of 0.
    QTest::newRow("modified in the future") << now.addSecs(60) << now << 0LL << false;
    // About 7.7e15 ms, far beyond 32 bits. It stands for some 245000 years, so a folder 100 years
    // old is not past it.
    QTest::newRow("huge retention") << now.addYears(-100) << now << qint64(INT_MAX) * 3600000LL << false;
}

void TestCutterQueue::retentionLimit()
{
    QFETCH(QDateTime, modified);
    QFETCH(QDateTime, now);
    QFETCH(qint64, retention);
    QFETCH(bool, past);
    QCOMPARE(VelaQueueDirectory::isPastRetention(modified, now, retention), past);
}

// Whatever the file holds, the result is a list of products. An array gives its elements; anything
// else, even invalid JSON or an empty array, gives a single entry, which has no keys unless it is
// an object. The keys come out sorted, as in any QVariantMap.
void TestCutterQueue::readOrder_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("products");
    QTest::addColumn<QStringList>("firstKeys");
    QTest::newRow("array") << QByteArray(R"([{"a": []}, {"b": []}])") << 2 << QStringList{"a"};
    QTest::newRow("single object") << QByteArray(R"({"b": [], "a": []})") << 1 << QStringList{"a", "b"};
    QTest::newRow("empty array") << QByteArray("[]") << 1 << QStringList{};
    QTest::newRow("number") << QByteArray("42") << 1 << QStringList{};
    QTest::newRow("invalid JSON") << QByteArray("[{") << 1 << QStringList{};
}

void TestCutterQueue::readOrder()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, products);
    QFETCH(QStringList, firstKeys);
    const QString path = velaTestHome() + "/order.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();

    const QVariantList order = VelaOrderFile::read(path);
    QCOMPARE(order.size(), products);
    // Taking the first element needs a list that is not empty; the comparison above ensures it, as
    // every row expects at least one product.
    QCOMPARE(order.first().toMap().keys(), firstKeys);
    // A file that cannot be opened gives no entry at all, unlike one with unusable contents.
    QVERIFY(VelaOrderFile::read(velaTestHome() + "/missing.json").isEmpty());
}

// Each row gives an order, the extra files in its folder and the jobs expected in the form of
// describe. Where an entry says nothing, the mode is "svg", the increase 16 and the quantity 1.
void TestCutterQueue::stickerJobs_data()
{
    QTest::addColumn<QByteArray>("order");
    QTest::addColumn<QStringList>("folderFiles");
    QTest::addColumn<QStringList>("jobs");

    // The entries of one product make one job together: the .jpg becomes the picture and the .svg
    // the cut file.
    QTest::newRow("test print") << QByteArray(R"({"KAV_ZoduvorAvivavoProduct:10x15ips":
            [{"file": "testprint.jpg"}, {"file": "testprint.svg"}]})")
                                << QStringList{} << QStringList{"@/testprint.jpg|@/testprint.svg|svg|16|1"};
    // With a mode that is not an outline file, the picture itself is the cut file.
    QTest::newRow("short product key") << QByteArray(R"({"10x15ips": [{"file": "a.png", "cutMode": "white"}]})")
                                       << QStringList{} << QStringList{"@/a.png|@/a.png|white|16|1"};
    // A key counts if it is "10x15ips" or begins with the product name, so the one ending in "X"
    // is taken. "Other:10x15ips" is not, although it contains the short key.
    QTest::newRow("other products skipped") << QByteArray(R"({"Other:10x15ips": [{"file": "a.png"}],
            "10x15": [{"file": "b.png"}], "KAV_ZoduvorAvivavoProductX": [{"file": "c.png"}]})")
                                            << QStringList{} << QStringList{"@/c.png||svg|16|1"};
    // Within one object the keys are sorted, so "a" comes before "b" although it is written later.
    // The array keeps its order, so ":0" of the second object still comes last.
    QTest::newRow("keys ascending, products in order")
        << QByteArray(R"([
            {"KAV_ZoduvorAvivavoProduct:b": [{"file": "b.png"}], "KAV_ZoduvorAvivavoProduct:a": [{"file": "a.png"}]},
            {"KAV_ZoduvorAvivavoProduct:0": [{"file": "c.png"}]}])")
        << QStringList{} << QStringList{"@/a.png||svg|16|1", "@/b.png||svg|16|1", "@/c.png||svg|16|1"};
    QTest::newRow("template as cut mode")
        << QByteArray(R"({"10x15ips": [{"file": "a.JPEG", "cutMode": "circle.svg"}]})") << QStringList{}
        << QStringList{"@/a.JPEG|:/templates/circle.svg|circle.svg|16|1"};
    // The template of the same name exists too; a file in the order's folder wins over it.
    QTest::newRow("own outline before template")
        << QByteArray(R"({"10x15ips": [{"file": "a.jpg", "cutMode": "circle.svg"}]})") << QStringList{"circle.svg"}
        << QStringList{"@/a.jpg|@/circle.svg|circle.svg|16|1"};
    // The mode names neither a file in the folder nor a template. The name is kept as the mode,
    // and the cut file of the earlier entry stays.
    QTest::newRow("unknown outline keeps cut file")
        << QByteArray(R"({"10x15ips":
            [{"file": "own.svg"}, {"file": "a.png", "cutMode": "nowhere.svg"}]})")
        << QStringList{} << QStringList{"@/a.png|@/own.svg|nowhere.svg|16|1"};
    // The second entry has no mode, so the job falls back to "svg" and the outline replaces the
    // picture as cut file. The next row has the entries the other way round, and there the traced
    // picture wins.
    QTest::newRow("transparent then outline file") << QByteArray(R"({"10x15ips":
            [{"file": "a.png", "cutMode": "transparent"}, {"file": "a.svg"}]})")
                                                   << QStringList{} << QStringList{"@/a.png|@/a.svg|svg|16|1"};
    QTest::newRow("outline file then traced") << QByteArray(R"({"10x15ips":
            [{"file": "a.svg"}, {"file": "a.png", "cutMode": "outline", "cutIncrease": 4}]})")
                                              << QStringList{} << QStringList{"@/a.png|@/a.png|outline|4|1"};
    // The second entry names no file, so the picture and its quantity of 2 stay, while the mode
    // and the increase are replaced.
    QTest::newRow("last entry gives mode and increase") << QByteArray(R"({"10x15ips":
            [{"file": "a.png", "cutMode": "white", "qty": 2}, {"cutMode": "outline", "cutIncrease": 9}]})")
                                                        << QStringList{} << QStringList{"@/a.png|@/a.png|outline|9|2"};
    // Zero and negative quantities are passed on unchanged; nothing is raised to 1 or dropped at
    // this stage.
    QTest::newRow("quantities") << QByteArray(R"([{"10x15ips": [{"file": "a.png", "qty": 3}]},
            {"10x15ips": [{"file": "b.png", "qty": 0}]}, {"10x15ips": [{"file": "c.png", "qty": -2}]}])")
                                << QStringList{}
                                << QStringList{"@/a.png||svg|16|3", "@/b.png||svg|16|0", "@/c.png||svg|16|-2"};
    // A known product still gives a job when its list is empty, but with no files and a quantity
    // of 0.
    QTest::newRow("product without entries")
        << QByteArray(R"({"10x15ips": []})") << QStringList{} << QStringList{"|||16|0"};
    // The first two names are skipped and leave no trace in the job. The mode "../d.svg" is kept
    // as text but gives no cut file.
    QTest::newRow("names leaving the folder") << QByteArray(R"({"10x15ips":
            [{"file": "../other/a.png"}, {"file": "/etc/b.svg"}, {"file": "c.png", "cutMode": "../d.svg"}]})")
                                              << QStringList{} << QStringList{"@/c.png||../d.svg|16|1"};
    QTest::newRow("no products") << QByteArray("[{") << QStringList{} << QStringList{};
}

void TestCutterQueue::stickerJobs()
{
    QFETCH(QByteArray, order);
    QFETCH(QStringList, folderFiles);
    QFETCH(QStringList, jobs);
    QTemporaryDir folder(velaTestHome() + "/order-XXXXXX");
    for (const QString& name : folderFiles) {
        // An empty file is enough, since the expected job only names the path.
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QFile file(folder.filePath("order.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(order);
    file.close();
    // The messages have to be announced before the order is read. The dots are escaped because the
    // names go into a regular expression, and an announced message that does not appear fails the
    // test.
    if (QTest::currentDataTag() == QLatin1String("names leaving the folder")) {
        for (const char* name : {"\\.\\./other/a\\.png", "/etc/b\\.svg"})
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QString("file '%1' .* not a plain file name").arg(name)));
    }

    QStringList described;
    for (const StickerJob& job : VelaOrderFile::stickerJobs(VelaOrderFile::read(file.fileName()), folder.path(),
                                                            VelaSettings::instance()->stickerCutIncrease()))
        described << describe(job, folder.path());
    QCOMPARE(described, jobs);
}

void TestCutterQueue::cutterChosenByConfiguredId_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<quint32>("id");
    QTest::newRow("Vela") << "f1e7:5c04" << 0xf1e75c04u;
    QTest::newRow("Orla") << "f1e7:5cc3" << 0xf1e75cc3u;
}

void TestCutterQueue::cutterChosenByConfiguredId()
{
    QFETCH(QString, setting);
    QFETCH(quint32, id);
    VelaSettings::instance()->setCutterUSBDevice(setting);
    startQueue({});
    QCOMPARE(m_requestedCutterId, id);
    QVERIFY(m_cutter);
    // The queue has joined the cutter to a printer by the time its constructor returns, even
    // though no device is present.
    QVERIFY(m_cutter->printer());
}

void TestCutterQueue::checkRetiresOldFolders_data()
{
    QTest::addColumn<QStringList>("folders"); // name@age in minutes, retention one hour
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QString>("taken");
    // The hours are whole ones: 300 minutes make 5, 200 make 3 and 100 make 1. An order of 59
    // minutes is still within the retention of one hour, so its row has 0.
    QTest::addColumn<int>("waitedHours"); // how long it waited past the retention; 0 for not past it

    // Only finished orders past the retention go; orders not yet executed stay however old.
    QTest::newRow("retention") << QStringList{"oldest@300", "stale@120", "old.done@180", "young.done@10", "young@5"}
                               << QStringList{"oldest", "stale", "young", "young.done"} << "oldest" << 5;
    QTest::newRow("capital DONE is no order of the queue")
        << QStringList{"first.DONE@300", "second@200"} << QStringList{"first.DONE", "second"} << "second" << 3;
    QTest::newRow("every folder past the retention")
        << QStringList{"a@300", "b.done@200", "c@100"} << QStringList{"a", "c"} << "a" << 5;
    QTest::newRow("only done folders") << QStringList{"x.done@120", "y.done@1"} << QStringList{"y.done"} << "" << 0;
    QTest::newRow("pending within the retention") << QStringList{"p@59", "q.done@61"} << QStringList{"p"} << "p" << 0;
    // The progress file outweighs age: the order begun 100 minutes ago is taken before the one
    // that has waited 300.
    QTest::newRow("an order begun goes first")
        << QStringList{"older@300", "begun+@100", "newer@90"} << QStringList{"begun", "newer", "older"} << "begun" << 1;
}

void TestCutterQueue::checkRetiresOldFolders()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, remaining);
    QFETCH(QString, taken);
    QFETCH(int, waitedHours);
    VelaSettings::instance()->setOrderRetainHours(1);
    // Splits "stale@120" into the name and its age in minutes; a "+" stays on the name for
    // makeOrder.
    for (const QString& folder : folders)
        makeOrder(folder.section('@', 0, 0), folder.section('@', 1).toInt());
    QFile plainFile(queueDir() + "/notes.txt");
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    // Thirty days are far past the retention of one hour, so it is not a young age that keeps this
    // file.
    setModified(plainFile.fileName(), QDateTime::currentDateTime().addDays(-30));
    // Not the queue's: a folder of a name no order has, and a link named like an order to a
    // folder elsewhere. Neither is taken up, renamed or swept, and nothing behind the link goes.
    const QTemporaryDir elsewhere;
    writeTestFile(elsewhere.filePath("keep.png"), "keep");
    QVERIFY(QDir().mkpath(queueDir() + "/decoy"));
    setModified(queueDir() + "/decoy", QDateTime::currentDateTime().addDays(-30));
    // A name of its own in every row: a link is reported once for the process.
    const QString link = QStringLiteral("linked ") + QTest::currentDataTag();
    const QString linkPath = queueDir() + '/' + orderFolderName(link);
    QVERIFY(QFile::link(elsewhere.path(), linkPath));
    // Has to exist before the queue starts, as the warnings may come while it is starting.
    const LogCapture log;

    startQueue({});
    // Once the order is taken up, the check has told whether it waited past the retention.
    if (!taken.isEmpty())
        QTRY_COMPARE(orderLabel(takenOrder()), taken);
    const QString overdue = QString("CutterQueue: order %1 waited %2 hours, longer than the retention of 1 hours; "
                                    "it is executed now")
                                .arg(orderFolderName(taken))
                                .arg(waitedHours);
    QCOMPARE(log.contains(QtWarningMsg, overdue), waitedHours > 0);
    // Other orders may be past the retention as well, such as "stale" in the first row, but only
    // the one taken up is reported. Without a printer the queue stays at that order.
    QCOMPARE(log.count(QtWarningMsg, "longer than the retention"), waitedHours > 0 ? 1 : 0);
    // The queue has looked at its folders once it tells of the link.
    QVERIFY(
        log.waitFor(QtWarningMsg, "VelaQueueFolders: '" + linkPath + "' is a symbolic link, not an order; left alone"));
    QStringList expected = remaining + QStringList{"decoy", link};
    expected.sort();
    // Waits, since the old folders may go only after the order has been taken up.
    QTRY_COMPARE(queueFolders(), expected);
    QVERIFY(plainFile.exists());
    QCOMPARE(readTestFile(elsewhere.filePath("keep.png")), QByteArray("keep"));
}

// The sweep runs while the queue runs, not only at its start: on its timer, and at once when the
// retention changes.
void TestCutterQueue::retentionSweepsWhileRunning()
{
    // Set before the queue is created, as is the long interval further down.
    CutterQueue::timing().retentionSweepMs = 20;
    makeOrder("aged.done", 10);
    makeOrder("kept.done", 180);
    makeOrder("waiting", 10);
    startQueue({});
    QTRY_COMPARE(orderLabel(takenOrder()), QString("waiting"));
    // With a retention of 168 hours none of the folders is due yet, so the first sweeps have to
    // leave all three.
    QCOMPARE(queueFolders(), (QStringList{"aged.done", "kept.done", "waiting"}));

    // Eight days are 192 hours, more than the 168 allowed. No setting changes here, so only the
    // timer can bring the sweep.
    setModified(queueDir() + '/' + orderFolderName("aged.done"), QDateTime::currentDateTime().addDays(-8));
    QTRY_COMPARE(queueFolders(), (QStringList{"kept.done", "waiting"}));

    // Now only a change of the retention can sweep before an hour has passed.
    delete m_queue;
    m_queue = nullptr;
    CutterQueue::timing().retentionSweepMs = 3600000;
    startQueue({});
    VelaSettings::instance()->setOrderRetainHours(1);
    // Compared without waiting: the sweep has to be finished when the setter returns. The done
    // order of 180 minutes is now past one hour and goes; the waiting one stays.
    QCOMPARE(queueFolders(), QStringList{"waiting"});
}

void TestCutterQueue::staleSessionsAreRemoved()
{
    // The folder holds a subfolder and, below, a file, so it goes only if it is removed with its
    // contents.
    QVERIFY(QDir().mkpath(sessionDir() + "/11111111-2222-3333-4444-555555555555/sub"));
    QFile file(sessionDir() + "/11111111-2222-3333-4444-555555555555/photo.png");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Only folders named like sessions are the service's; a link named like one is not followed.
    const QTemporaryDir elsewhere;
    writeTestFile(elsewhere.filePath("keep.png"), "keep");
    QVERIFY(QDir().mkpath(sessionDir() + "/not-a-session/sub"));
    QVERIFY(QFile::link(elsewhere.path(), sessionDir() + "/22222222-2222-3333-4444-555555555555"));
    startQueue({});
    // The sessions are cleared by the time the constructor returns, so nothing waits here.
    // QDir::System would list the link even if its target were gone.
    QCOMPARE(QDir(sessionDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
             (QStringList{"22222222-2222-3333-4444-555555555555", "not-a-session"}));
    QCOMPARE(readTestFile(elsewhere.filePath("keep.png")), QByteArray("keep"));
}

VELA_TEST_MAIN(TestCutterQueue)
#include "tst_cutterqueue.moc"
