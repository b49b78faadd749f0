// The body writer against real files: the bytes in order, a file that cannot be made, what stays
// of a body that ends each way, and a writer that falls behind holding its reader back.
#include "LogCapture.h"
#include "VelaBodyFile.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QFileInfo>
#include <QRunnable>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

namespace {

// The ways a body can end; whatStays() turns each into its calls on the writer.
enum class End { Taken, FinishedNotTaken, Discarded, DestroyedUnfinished };

} // namespace

Q_DECLARE_METATYPE(End)

class TestVelaBodyFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bytesInOrder();
    void fileThatCannotBeMade();
    void whatStays_data();
    void whatStays();
    void writerBehindHoldsTheReaderBack();

private:
    // Made anew for each test and data row, so the name "body" is free at the start.
    std::unique_ptr<QTemporaryDir> m_folder;
    QThreadPool m_pool;
};

void TestVelaBodyFile::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    m_pool.setMaxThreadCount(2);
}

void TestVelaBodyFile::cleanup()
{
    // Jobs still in the pool may be using files in the folder, so they must end before it is
    // removed.
    m_pool.waitForDone();
    m_folder.reset();
}

void TestVelaBodyFile::bytesInOrder()
{
    const QString name = m_folder->filePath("body");
    VelaBodyFile file(name, m_pool);
    QSignalSpy finished(&file, &VelaBodyFile::finished);
    QByteArray expected;
    for (int i = 0; i < 500; ++i) {
        // Each chunk starts with its number and varies in length and letter, so a lost or swapped
        // one shows in the comparison: i = 100 gives "100" and 100 % 97 = 3 times 'w'.
        const QByteArray chunk = QByteArray::number(i) + QByteArray(i % 97, char('a' + i % 26));
        QCOMPARE(file.write(chunk), qint64(chunk.size()));
        expected += chunk;
    }
    file.finish();
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(file.takeFile(), name);
    QCOMPARE(readTestFile(name), expected);
}

void TestVelaBodyFile::fileThatCannotBeMade()
{
    // The folder "gone" is never made, so no file can be created in it.
    VelaBodyFile file(m_folder->filePath("gone/body"), m_pool);
    QSignalSpy finished(&file, &VelaBodyFile::finished);
    LogCapture log;
    // The write still accepts all five bytes; the failure is reported through finished(false) and
    // one warning.
    QCOMPARE(file.write("bytes"), qint64(5));
    file.finish();
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(log.count(QtWarningMsg, "VelaBodyFile: cannot create '" + m_folder->filePath("gone/body") + "'"), 1);
}

void TestVelaBodyFile::whatStays_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<bool>("stays");

    QTest::newRow("finished and taken") << End::Taken << true;
    QTest::newRow("finished, never taken") << End::FinishedNotTaken << false;
    QTest::newRow("discarded") << End::Discarded << false;
    QTest::newRow("destroyed unfinished") << End::DestroyedUnfinished << false;
}

void TestVelaBodyFile::whatStays()
{
    QFETCH(End, end);
    QFETCH(bool, stays);
    const QString name = m_folder->filePath("body");
    auto file = std::make_unique<VelaBodyFile>(name, m_pool);
    QSignalSpy finished(file.get(), &VelaBodyFile::finished);
    file->write("some bytes");
    // The writer has made the file before the body ends.
    QTRY_VERIFY(QFileInfo::exists(name));
    if (end == End::Taken || end == End::FinishedNotTaken) {
        file->finish();
        QVERIFY(finished.wait());
    }
    if (end == End::Taken)
        file->takeFile();
    if (end == End::Discarded)
        file->discard();
    // The writer goes first, then its remaining jobs, and only then is the folder looked at;
    // otherwise a removal still under way could be missed.
    file.reset();
    m_pool.waitForDone();
    QCOMPARE(QFileInfo::exists(name), stays);
}

// The test has its own pool with a single thread, and the first job blocks it until go is
// released. The writer cannot run before that, so the backlog does not depend on timing.
void TestVelaBodyFile::writerBehindHoldsTheReaderBack()
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore go;
    pool.start(QRunnable::create([&go] { go.acquire(); }));
    const QString name = m_folder->filePath("body");
    VelaBodyFile file(name, pool);
    QSignalSpy drained(&file, &VelaBodyFile::drained);
    // Five quarters of the high-water mark: the backlog passes the mark by one chunk, whatever its
    // value.
    const QByteArray chunk(int(VelaBodyFile::highWaterBytes / 4), 'x');
    for (int i = 0; i < 5; ++i)
        file.write(chunk);
    QVERIFY(file.isBehind());

    go.release();
    QVERIFY(drained.wait());
    QVERIFY(!file.isBehind());
    QSignalSpy finished(&file, &VelaBodyFile::finished);
    file.finish();
    QVERIFY(finished.wait());
    // Taken before its size is read, since a finished file that is not taken goes away with its
    // writer.
    file.takeFile();
    QCOMPARE(QFileInfo(name).size(), 5 * chunk.size());
}

VELA_TEST_MAIN(TestVelaBodyFile)
#include "tst_velabodyfile.moc"
