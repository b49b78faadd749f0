/*
 * Checks the choice of the next order and of the expired folders against a plain reference that
 * lists everything. A data row describes folders by name and age; the test creates them with
 * exactly these modification times, asks both sides and requires equal answers, including the
 * order of the expired ones. A single "now" has to serve the creation and both answers, as some
 * rows differ by one millisecond. A second test fills a directory with entries that only resemble
 * orders and checks which names are taken.
 */
#include "VelaFileName.h"
#include "VelaQueueFolders.h"
#include "VelaTestMain.h"
#include "VelaTestOrderName.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

// The next order and the expired folders, found from the names and the pending folders alone,
// are those that listing every folder sorted by time (QDir::Time | QDir::Reversed) gives.
namespace {

struct Folder
{
    QString name;
    // The age in milliseconds before the test's "now"; a larger value means an older folder.
    qint64 msAgo;
};

void makeFolder(const QString& directory, const Folder& folder, qint64 nowMs)
{
    const QString path = directory + '/' + orderFolderName(folder.name);
    QVERIFY(QDir().mkpath(path));
    const qint64 when = nowMs - folder.msAgo;
    // Splits milliseconds into whole seconds and nanoseconds: 5001 ms becomes 5 s and 1000000 ns.
    const timespec time{time_t(when / 1000), long(when % 1000) * 1000000};
    const timespec times[2]{time, time};
    // Comes after the folder is made, and nothing may be put inside afterwards, because a new
    // entry would set the folder's time to the present again.
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The queue's choice and retention as one pass over every order folder, oldest first: only
// finished folders expire.
QPair<QString, QStringList> listedEveryFolder(const QString& directory, const QDateTime& now, qint64 retentionMs)
{
    QString chosen;
    QStringList old;
    // QDir::Time sorts the newest first, so Reversed brings the oldest to the front.
    const QFileInfoList folders =
        QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    for (const QFileInfo& folder : folders) {
        if (!VelaFileName::isOrderFolderName(folder.fileName()))
            continue;
        // The first unfinished folder in this order is the choice. Later unfinished ones match
        // neither branch, so they are never listed as expired, however old they are.
        if (chosen.isEmpty() && !folder.fileName().endsWith(".done"))
            chosen = folder.fileName();
        else if (folder.fileName().endsWith(".done") && folder.lastModified().msecsTo(now) > retentionMs)
            old.append(folder.fileName());
    }
    return {chosen, old};
}

} // namespace

Q_DECLARE_METATYPE(QList<Folder>)

class TestVelaQueueFolders : public QObject
{
    Q_OBJECT

private slots:
    void sameAsListingEveryFolder_data();
    void sameAsListingEveryFolder();
    void namesAreOrderFoldersOnly();
};

void TestVelaQueueFolders::sameAsListingEveryFolder_data()
{
    QTest::addColumn<QList<Folder>>("folders");

    const qint64 hour = 3600000;
    QTest::newRow("empty") << QList<Folder>{};
    QTest::newRow("finished only") << QList<Folder>{{"a.done", 5 * hour}, {"b.done", 1}};
    // "older.done" is the oldest but finished, so "old" is chosen; at 9 hours it has not expired
    // either.
    QTest::newRow("oldest pending first")
        << QList<Folder>{{"new", 10}, {"old", 3 * hour}, {"older.done", 9 * hour}, {"x.done", 20}};
    // Reversing turns the order of names around too, so among a, b and c of the same age c comes
    // first.
    QTest::newRow("equal times: the later name") << QList<Folder>{{"b", 5000}, {"c", 5000}, {"a", 5000}, {"d", 9}};
    QTest::newRow("a millisecond apart") << QList<Folder>{{"b", 5001}, {"a", 5000}};
    QTest::newRow("capitals are no order") << QList<Folder>{{"x.DONE", 7000}, {"y.done", 8000}, {"z", 9000}};
    // p1 is chosen and only d.done expires: p2 and p3 are past the 24 hours as well, but still
    // pending.
    QTest::newRow("old pending ones beside the chosen")
        << QList<Folder>{{"p1", 50 * hour}, {"p2", 40 * hour}, {"p3", 30 * hour}, {"d.done", 30 * hour}, {"e", 1}};
    // The comparison is strict: at exactly 24 hours a folder stays, one millisecond later it
    // expires.
    QTest::newRow("at the retention exactly") << QList<Folder>{{"edge.done", 24 * hour}, {"past.done", 24 * hour + 1}};
}

void TestVelaQueueFolders::sameAsListingEveryFolder()
{
    QFETCH(QList<Folder>, folders);

    QTemporaryDir directory;
    // Taken once and passed on; a second reading of the clock would push "edge.done" over the
    // limit.
    const QDateTime now = QDateTime::currentDateTime();
    for (const Folder& folder : folders)
        makeFolder(directory.path(), folder, now.toMSecsSinceEpoch());
    const qint64 retentionMs = 24 * 3600000LL;
    const auto [chosen, old] = listedEveryFolder(directory.path(), now, retentionMs);

    const VelaQueueFolders queue(directory.path());
    QCOMPARE(queue.oldestPending(), chosen);
    QCOMPARE(queue.expired(now, retentionMs), old);
}

// Only folders named like orders, as they stand: links to folders, folders of other names, files,
// hidden entries, links to files and dangling links are not the queue's.
void TestVelaQueueFolders::namesAreOrderFoldersOnly()
{
    QTemporaryDir directory;
    const QString order = orderFolderName("order");
    const QString finished = orderFolderName("finished.done");
    const QString target = orderFolderName("target");
    for (const QString& folder : {order, finished, "." + order, target, QString("notes"), QString("notes.done")})
        QVERIFY(QDir().mkpath(directory.filePath(folder)));
    QFile file(directory.filePath(orderFolderName("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One warning for each of the four links made below. QTest fails the test if an expected
    // message does not come.
    for (int link = 0; link < 4; ++link)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is a symbolic link, not an order; left alone$"));
    QVERIFY(QFile::link(directory.filePath(target), directory.filePath(orderFolderName("linked.done"))));
    QVERIFY(QFile::link(directory.filePath(target), directory.filePath(orderFolderName("linked"))));
    QVERIFY(QFile::link(file.fileName(), directory.filePath(orderFolderName("linked-file"))));
    // Creating a link does not need its target to exist, so this one points to nothing.
    QVERIFY(QFile::link(directory.filePath("nowhere"), directory.filePath(orderFolderName("dangling"))));

    // "target" is listed as a real folder with an order's name, while the two links that lead to
    // it are not.
    QCOMPARE(orderLabels(VelaQueueFolders(directory.path()).names()),
             (QStringList{"finished.done", "order", "target"}));

    QStringList finishedNames;
    for (const VelaQueueFolders::Entry& entry : VelaQueueFolders(directory.path()).finished()) {
        finishedNames.append(entry.name);
        const QFileInfo folder(directory.filePath(entry.name));
        // The entry keeps nanoseconds; dividing by 1000000 brings them to the milliseconds that
        // QFileInfo gives.
        QCOMPARE(entry.modifiedNs / 1000000, folder.lastModified().toMSecsSinceEpoch());
    }
    QCOMPARE(finishedNames, QStringList{finished});
    // A directory that does not exist counts as an empty queue: no names, nothing finished and no
    // next order.
    QVERIFY(VelaQueueFolders(directory.filePath("missing")).names().isEmpty());
    QVERIFY(VelaQueueFolders(directory.filePath("missing")).finished().isEmpty());
    QCOMPARE(VelaQueueFolders(directory.filePath("missing")).oldestPending(), QString());
}

VELA_TEST_MAIN(TestVelaQueueFolders)
#include "tst_velaqueuefolders.moc"
