// The Vela cutter unit's reply lines as the driver reads them.
#include "VelaReplies.h"
#include "VelaTestMain.h"

// Test columns and QFETCH carry a Reply through Qt's metatype system, so the declaration stands at
// global scope, ahead of the first column that uses the type.
Q_DECLARE_METATYPE(VelaReplies::Reply)

using Reply = VelaReplies::Reply;

// Qt Test pairs a slot with the one named like it plus _data and runs it once per row of that
// table. scanBlocks has no table and runs once. The readers are called on plain strings, so no
// unit or simulator is needed.
class TestVelaReplies : public QObject
{
    Q_OBJECT

private slots:
    void paperEdges_data();
    void paperEdges();
    void paperMarks_data();
    void paperMarks();
    void knifeOffset_data();
    void knifeOffset();
    void eepromBlock_data();
    void eepromBlock();
    void event_data();
    void event();
    void scanBlocks();
    void sensors_data();
    void sensors();
};

void TestVelaReplies::paperEdges_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QPoint>("edges");
    QTest::newRow("found") << "EDGE:10,20" << Reply::Found << QPoint(10, 20);
    QTest::newRow("not found") << "EDGE:ERR" << Reply::Error << QPoint();
    // With the right prefix but too few fields the line counts as Other, so a caller keeps
    // waiting. knifeOffset is stricter: there CAL=12 is Malformed.
    QTest::newRow("one field: waits on") << "EDGE:10" << Reply::Other << QPoint();
    QTest::newRow("another reply") << "FEED=OK" << Reply::Other << QPoint();
}

void TestVelaReplies::paperEdges()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    QFETCH(QPoint, edges);
    // Starts as (0,0), the value the rows without edges expect, so the last check also shows that
    // such lines leave no half-read position behind.
    QPoint found;
    QCOMPARE(VelaReplies::paperEdges(line, found), reply);
    QCOMPARE(found, edges);
}

void TestVelaReplies::paperMarks_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("angle");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("coincide");
    // The first two numbers pass into the marks text unchanged. The other four are two x,y pairs:
    // only their second values, 200 and 200, reach the text, while the x values 400 and 1400 serve
    // the angle.
    QTest::newRow("square") << "MARK:500,300,400,200,1400,200" << Reply::Found << "0"
                            << "500,300,200,200" << false;
    // atan(10 / 1000), five decimals.
    QTest::newRow("turned") << "MARK:500,300,400,200,1400,210" << Reply::Found << "0.57294"
                            << "500,300,200,210" << false;
    // The sign follows the second mark minus the first: 200 - 210 = -10 over 1000 gives a negative
    // angle.
    QTest::newRow("turned back") << "MARK:500,300,400,210,1400,200" << Reply::Found << "-0.57294"
                                 << "500,300,210,200" << false;
    // Both marks lie at 400,200, so there is no line to take an angle from. The reply is still
    // Found with angle 0, and only coincide tells it from a square sheet.
    QTest::newRow("marks at one spot") << "MARK:500,300,400,200,400,200" << Reply::Found << "0"
                                       << "500,300,200,200" << true;
    QTest::newRow("not found") << "MARK:ERR2" << Reply::Error << ""
                               << "" << false;
    QTest::newRow("five numbers: waits on") << "MARK:500,300,400,200,1400" << Reply::Other << ""
                                            << "" << false;
    // Each position fits a 32-bit int, but their distance, 2147483647 + 2147483648 = 4294967295,
    // does not. The line must be rejected, not wrapped into a false angle.
    QTest::newRow("positions beyond any sheet") << "MARK:0,0,-2147483648,0,2147483647,0" << Reply::Malformed << ""
                                                << "" << false;
    QTest::newRow("another reply") << "EDGE:10,20" << Reply::Other << ""
                                   << "" << false;
}

void TestVelaReplies::paperMarks()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    QFETCH(QString, angle);
    QFETCH(QString, marks);
    QFETCH(bool, coincide);
    VelaReplies::Marks found;
    QCOMPARE(VelaReplies::paperMarks(line, found), reply);
    // The empty texts in the other rows only fill their columns; marks are compared for Found
    // alone.
    if (reply != Reply::Found)
        return;
    QCOMPARE(found.angleText(), angle);
    QCOMPARE(found.marksText(), marks);
    QCOMPARE(found.coincide, coincide);
}

void TestVelaReplies::knifeOffset_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("found") << "CAL=-12,34" << Reply::Found << QPoint(-12, 34);
    QTest::newRow("failed") << "CAL=ERR" << Reply::Error << QPoint();
    QTest::newRow("one number") << "CAL=12" << Reply::Malformed << QPoint();
    QTest::newRow("no number") << "CAL=x,y" << Reply::Malformed << QPoint();
    // The prefix is judged before the error word, so another command's ERR is not taken for a
    // failed calibration.
    QTest::newRow("another reply") << "MARK:ERR" << Reply::Other << QPoint();
}

void TestVelaReplies::knifeOffset()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    QFETCH(QPoint, offset);
    QPoint found;
    QCOMPARE(VelaReplies::knifeOffset(line, found), reply);
    QCOMPARE(found, offset);
}

void TestVelaReplies::eepromBlock_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("block");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QByteArray>("data");
    // Address and data are both hexadecimal, two digits to a data byte: 20 reads as 0x20 and 0A0B
    // as the bytes 0x0a and 0x0b.
    QTest::newRow("block") << "EEP20=0A0B" << true << 0x20u << QByteArray("\x0a\x0b");
    // An unreadable address becomes 0 and the data is still delivered; it is the separator that
    // makes the line a block.
    QTest::newRow("address no number") << "EEPzz=FF" << true << 0u << QByteArray("\xff");
    QTest::newRow("no separator") << "EEP20" << false << 0u << QByteArray();
}

void TestVelaReplies::eepromBlock()
{
    QFETCH(QString, line);
    QFETCH(bool, block);
    QFETCH(uint, address);
    QFETCH(QByteArray, data);
    quint32 foundAddress = 0;
    QByteArray foundData;
    QCOMPARE(VelaReplies::eepromBlock(line, foundAddress, foundData), block);
    QCOMPARE(uint(foundAddress), address);
    QCOMPARE(foundData, data);
}

void TestVelaReplies::event_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QVariantMap>("record");
    // Number and type are hexadecimal, so type 10 is 16. The fourteen date digits turn into ISO
    // form, and a parameter of 000000 leaves no par key.
    QTest::newRow("event") << "EVT0001:10,20240102030405,000000" << Reply::Found
                           << QVariantMap{{"num", 1}, {"type", 16}, {"date", "2024-01-02T03:04:05"}};
    // A date that can't be read becomes an empty text without costing the event: 00ff still gives
    // 255, and the parameter is kept as its hex text.
    QTest::newRow("with parameter and bad date")
        << "EVT00ff:0A,2024,00A1B2" << Reply::Found
        << QVariantMap{{"num", 255}, {"type", 10}, {"date", ""}, {"par", "00A1B2"}};
    // ERR in place of the type marks the unit's own error, even though three fields are present.
    QTest::newRow("unit's error") << "EVT0002:ERR,,x" << Reply::Error << QVariantMap();
    // The third field is missing, so this is Malformed and nothing is put in the record, not even
    // the readable number.
    QTest::newRow("corrupt") << "EVT0003:10,2024" << Reply::Malformed << QVariantMap();
    QTest::newRow("end of the list") << "EVT=OK" << Reply::Other << QVariantMap();
}

void TestVelaReplies::event()
{
    QFETCH(QString, line);
    QFETCH(Reply, reply);
    QFETCH(QVariantMap, record);
    QVariantMap found;
    QCOMPARE(VelaReplies::event(line, found), reply);
    // Comparing whole maps also catches a key too many, such as par for a zero parameter.
    QCOMPARE(found, record);
}

void TestVelaReplies::scanBlocks()
{
    // Only block number 0000 begins a scan; 0001 carries one on, and SMN=OK is no block at all.
    QVERIFY(VelaReplies::scanStarts("SMN0000:00FF"));
    QVERIFY(!VelaReplies::scanStarts("SMN0001:00FF"));
    QVERIFY(!VelaReplies::scanStarts("SMN=OK"));
    // The data comes back as the hex text after the colon, not decoded to bytes.
    QCOMPARE(VelaReplies::scanData("SMN0001:A0B1"), QString("A0B1"));
}

void TestVelaReplies::sensors_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("fault");
    QTest::newRow("all well") << QStringList{"SENSORS"} << "OK"
                              << "";
    QTest::newRow("lid open") << QStringList{"SENSORS", "LIDOPEN"} << "LidOpen"
                              << "LIDOPEN";
    // Both sides fold into a single PrinterMissing. It shows in the state but is no fault, so the
    // two functions may disagree.
    QTest::newRow("printer missing on both sides")
        << QStringList{"SENSORS", "PRINTERMISSINGRIGHT", "PRINTERMISSINGLEFT"} << "PrinterMissing"
        << "";
    // The state keeps its own fixed order whatever the order of the words: LIDOPEN comes last here
    // but is named first, and it is also the fault returned.
    QTest::newRow("named in the status's order")
        << QStringList{"SENSORS", "POWERFAIL", "PRINTERMISSINGLEFT", "LIDOPEN"} << "LidOpen,PowerFail,PrinterMissing"
        << "LIDOPEN";
    // A word that isn't known is skipped and doesn't spoil the OK.
    QTest::newRow("unknown word") << QStringList{"SENSORS", "PAPERLOW"} << "OK"
                                  << "";
}

void TestVelaReplies::sensors()
{
    QFETCH(QStringList, words);
    QFETCH(QString, state);
    QFETCH(QString, fault);
    QCOMPARE(VelaReplies::sensorState(words), state);
    QCOMPARE(VelaReplies::sensorFault(words), fault);
}

VELA_TEST_MAIN(TestVelaReplies)
#include "tst_velareplies.moc"
