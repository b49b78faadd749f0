/*
 * Sends records through the journal and the system log and reads them back from a Unix datagram
 * socket that the test binds itself. The socket is bound and named in the environment before a
 * record is written, and it is emptied ahead of each test, because all tests share it. A test
 * triggers its records, lets waitForLines collect them and prove that no more came, then checks
 * the priority prefix and the end of the line.
 */
#include "VelaServiceJournal.h"
#include "VelaSystemLog.h"
#include "VelaTestMain.h"
#include "VelaTestStep.h"

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The journal's records as syslog receives them, at a socket of the test's own in place of
// /dev/log; the journal's own socket is out of reach, as on a machine without journald.
class TestVelaServiceJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void faultComesWithItsRemedyAndGoes();
    void queueRecords_data();
    void queueRecords();
    void frameMessagesTakeTheSameWay();

private:
    // The lines received since the last call.
    QStringList received();
    void waitForLines(int count, QStringList& lines);

    QTemporaryDir m_directory;
    // Stays -1 until initTestCase opens the socket; cleanupTestCase closes it.
    int m_socket = -1;
};

namespace {

// The daemon facility (3) with the priority, as the line's "<n>" prefix gives them.
QString prefix(int priority)
{
    // Priority 4, a warning, gives 3 * 8 + 4 = 28, so such a line starts with <28>.
    return QStringLiteral("<%1>").arg(3 * 8 + priority);
}

// One fault together with the copy that waits for it. The expected texts below repeat these
// values, so both have to change together.
const QVariantMap paperEmpty{{"faults", QVariantList{QVariantMap{{"fault", "PaperEmpty"}, {"severity", "warning"}}}},
                             {"fault", "PaperEmpty"},
                             {"faultOrder", "5e0c1d2a-order"},
                             {"faultCopy", 2},
                             {"faultCopies", 3}};

} // namespace

void TestVelaServiceJournal::initTestCase()
{
    QVERIFY(m_directory.isValid());
    const QByteArray path = QFile::encodeName(m_directory.filePath("log"));
    // Datagrams keep record boundaries, so one recv yields one record. The non-blocking mode lets
    // received() return when nothing is left instead of hanging.
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    QVERIFY(m_socket >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // The socket is already bound here, so a record sent to this path finds a receiver.
    qputenv("VELA_SYSLOG_SOCKET", path);
    qputenv("VELA_JOURNAL_SOCKET", QFile::encodeName(m_directory.filePath("no-journal")));
    VelaSystemLog::setIdentifier("Vela Service");
}

void TestVelaServiceJournal::cleanupTestCase()
{
    ::close(m_socket);
}

void TestVelaServiceJournal::init()
{
    // Drops what an earlier test left in the socket, which would otherwise be counted as this
    // test's lines.
    received();
}

QStringList TestVelaServiceJournal::received()
{
    QStringList lines;
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::recv(m_socket, buffer, sizeof(buffer), 0);
        // On an empty socket recv returns -1, which ends the loop with the lines read so far,
        // possibly none.
        if (size <= 0)
            return lines;
        lines << QString::fromUtf8(buffer, int(size));
    }
}

// Waits for count lines and then for one more, which must not come: a record written after
// them would be in the socket by the time the next one sent by the test arrives.
void TestVelaServiceJournal::waitForLines(int count, QStringList& lines)
{
    lines.clear();
    // The macro evaluates its expression repeatedly, so each try appends what has arrived since
    // the one before.
    QTRY_VERIFY_WITH_TIMEOUT((lines += received()).size() >= count, 5000);
    QVERIFY(VelaSystemLog::write({VelaSystemLog::Info, "end of records", QString(), 0, QString()}));
    QTRY_VERIFY_WITH_TIMEOUT((lines += received()).size() > count, 5000);
    // With count 1 there must be exactly two lines, the expected record and then the marker; a
    // surplus record makes three and fails. The marker is removed afterwards, so the caller sees
    // only its own records.
    QVERIFY2(lines.size() == count + 1 && lines.last().endsWith("]: end of records"), qPrintable(lines.join('\n')));
    lines.removeLast();
}

void TestVelaServiceJournal::faultComesWithItsRemedyAndGoes()
{
    VelaServiceJournal journal;
    QStringList lines;
    journal.faultsChanged(paperEmpty);
    VELA_STEP(waitForLines(1, lines));
    QVERIFY2(lines.first().startsWith(prefix(4)), qPrintable(lines.first()));
    QVERIFY(lines.first().contains(
        QRegularExpression("^<28>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d Vela Service\\[\\d+\\]: ")));
    QVERIFY(lines.first().endsWith("Fault PaperEmpty: Printer out of paper. Load paper and ribbon, then close the "
                                   "cover. Order 5e0c1d2a-order copy 2 of 3 waits."));

    // The same fault and the same copy again are no new record; another copy that comes to wait is.
    journal.faultsChanged(paperEmpty);
    QVariantMap later = paperEmpty;
    later.insert("faultCopy", 3);
    journal.faultsChanged(later);
    VELA_STEP(waitForLines(1, lines));
    QVERIFY(lines.first().endsWith("Order 5e0c1d2a-order copy 3 of 3 waits."));
    // The cleared status no longer names PaperEmpty, yet the record must, so the journal has to
    // remember what it reported before. The record is informational, priority 6, where the fault
    // itself was a warning, 4.
    QVariantMap cleared{{"faults", QVariantList()}, {"fault", ""}};
    journal.faultsChanged(cleared);
    VELA_STEP(waitForLines(1, lines));
    QVERIFY2(lines.first().startsWith(prefix(6)), qPrintable(lines.first()));
    QVERIFY(lines.first().endsWith("Fault PaperEmpty cleared"));
}

void TestVelaServiceJournal::queueRecords_data()
{
    // The event picks the call made in queueRecords. The same call for a finished order is
    // expected at priority 6 when all copies were made, 4 when one failed and 5 when it was
    // cancelled.
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("text");

    QTest::newRow("sheet lost") << "lost" << 4
                                << "Order o-1 copy 2 of 3: its sheet is lost (cutter: LidOpen) and printed again";
    QTest::newRow("copy failed") << "failed" << 3 << "Order o-1 copy 2 of 3 failed: the picture cannot be read";
    QTest::newRow("finished") << "finished" << 6 << "Order o-1 finished: 3 of 3 copies made";
    QTest::newRow("finished with a failure")
        << "finished badly" << 4 << "Order o-1 finished: 2 of 3 copies made, 1 failed";
    QTest::newRow("cancelled") << "cancelled" << 5 << "Order o-1 cancelled: 1 of 3 copies made";
}

void TestVelaServiceJournal::queueRecords()
{
    QFETCH(QString, event);
    QFETCH(int, priority);
    QFETCH(QString, text);
    VelaServiceJournal journal;
    // These names must match the rows above, because an unknown one falls through to the last
    // branch and runs as a cancelled order. In orderFinished the numbers after the id are the
    // copies ordered, made and failed: 3, 2, 1 reads as 2 of 3 made, 1 failed.
    if (event == "lost")
        journal.sheetLost("o-1", 2, 3, "cutter: LidOpen");
    else if (event == "failed")
        journal.copyFailed("o-1", 2, 3, "the picture cannot be read");
    else if (event == "finished")
        journal.orderFinished("o-1", 3, 3, 0, false);
    else if (event == "finished badly")
        journal.orderFinished("o-1", 3, 2, 1, false);
    else
        journal.orderFinished("o-1", 3, 1, 0, true);
    QStringList lines;
    VELA_STEP(waitForLines(1, lines));
    QVERIFY2(lines.first().startsWith(prefix(priority)), qPrintable(lines.first()));
    // The "]: " closes the process id, so the text must be the whole message and not merely its
    // end.
    QVERIFY2(lines.first().endsWith("]: " + text), qPrintable(lines.first()));
}

void TestVelaServiceJournal::frameMessagesTakeTheSameWay()
{
    // This record goes to the system log directly, without a journal object, and must arrive in
    // the same form; Notice is priority 5, so the prefix is <29>.
    QVERIFY(VelaSystemLog::write({VelaSystemLog::Notice, "About to pause service", QString(), 0, QString()}));
    QStringList lines;
    VELA_STEP(waitForLines(1, lines));
    QVERIFY(lines.first().startsWith(prefix(5)));
    QVERIFY(lines.first().endsWith("]: About to pause service"));
}

VELA_TEST_MAIN(TestVelaServiceJournal)
#include "tst_velaservicejournal.moc"
