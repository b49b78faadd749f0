// The Orla cutter's reply lines as the driver reads them.
#include "LogCapture.h"
#include "OrlaReplies.h"
#include "VelaTestMain.h"

// Hands literal reply lines to the OrlaReplies parsers and checks what comes back: the kind of a
// mark reply with its position and warning, the scale text, and the configuration word. Each _data
// method fills a table, and Qt Test runs the test of the same name once for each row. The metatype
// declaration lets a Mark travel through such a table as a QVariant.
Q_DECLARE_METATYPE(OrlaReplies::Mark)

class TestOrlaReplies : public QObject
{
    Q_OBJECT

private slots:
    void markReply_data();
    void markReply();
    void scaleIsGivenXFirst_data();
    void scaleIsGivenXFirst();
    void configWord_data();
    void configWord();
};

void TestOrlaReplies::markReply_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<OrlaReplies::Mark>("mark");
    QTest::addColumn<QPoint>("found");
    QTest::addColumn<bool>("warned");
    using Mark = OrlaReplies::Mark;
    // No separator is skipped after "MROK": y comes first.
    QTest::newRow("found") << "MROK120,-35" << Mark::Found << QPoint(-35, 120) << false;
    QTest::newRow("not found") << "MRFAIL" << Mark::Failed << QPoint() << false;
    // An MROK without exactly two whole numbers counts as Failed, leaves the position at 0,0 and
    // logs one warning, while a plain MRFAIL stays silent.
    QTest::newRow("found without position") << "MROK" << Mark::Failed << QPoint() << true;
    QTest::newRow("found with one number") << "MROK120" << Mark::Failed << QPoint() << true;
    QTest::newRow("found with garbage") << "MROK12x,5" << Mark::Failed << QPoint() << true;
    QTest::newRow("found with three numbers") << "MROK1,2,3" << Mark::Failed << QPoint() << true;
    QTest::newRow("another reply") << "GP" << Mark::Other << QPoint() << false;
    // MRFAIL has to be the whole line, unlike MROK, which is followed by its numbers.
    QTest::newRow("failure spelt longer") << "MRFAILED" << Mark::Other << QPoint() << false;
}

void TestOrlaReplies::markReply()
{
    QFETCH(QString, line);
    QFETCH(OrlaReplies::Mark, mark);
    QFETCH(QPoint, found);
    QFETCH(bool, warned);
    LogCapture log;
    QPoint position;
    QCOMPARE(OrlaReplies::mark(line, position), mark);
    QCOMPARE(position, found);
    QCOMPARE(log.count(QtWarningMsg, "carries no position, taken as not found"), warned ? 1 : 0);
}

void TestOrlaReplies::scaleIsGivenXFirst_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("scale");
    QTest::newRow("plain") << "XP:1000,SX:1000"
                           << "1000,1000";
    // Equal figures cannot show a swap: here SX, second in the line, has to come out first.
    QTest::newRow("y then x") << "XP:880,SX:1040"
                              << "1040,880";
}

void TestOrlaReplies::scaleIsGivenXFirst()
{
    QFETCH(QString, line);
    QFETCH(QString, scale);
    QCOMPARE(OrlaReplies::scale(line), scale);
}

void TestOrlaReplies::configWord_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("word");
    QTest::newRow("word") << "EEP4711" << true << 4711;
    QTest::newRow("largest") << "EEP65535" << true << 65535;
    // 65537 is 65536 + 1, so its lower 16 bits are 1; the reply still counts as read.
    QTest::newRow("lower 16 bits") << "EEP65537" << true << 1;
    QTest::newRow("no number") << "EEP1z3" << false << 0;
    QTest::newRow("empty") << "EEP" << false << 0;
}

void TestOrlaReplies::configWord()
{
    QFETCH(QString, line);
    QFETCH(bool, read);
    QFETCH(int, word);
    quint16 value = 0;
    QCOMPARE(OrlaReplies::configWord(line, value), read);
    QCOMPARE(int(value), word);
}

VELA_TEST_MAIN(TestOrlaReplies)
#include "tst_orlareplies.moc"
