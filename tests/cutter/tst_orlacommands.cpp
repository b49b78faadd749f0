// The Orla cutter's commands as the driver writes them: pairs go y first on the wire.
#include "OrlaCommands.h"
#include "OrlaConfigImage.h"
#include "VelaTestMain.h"

class TestOrlaCommands : public QObject
{
    Q_OBJECT

private slots:
    void commandText_data();
    void commandText();
    void configurationIsReadAndWrittenWordByWord();
};

void TestOrlaCommands::commandText_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("expected");
    // The call takes x 7000, then y -120, and the text carries them swapped; the flag picks PU or
    // PD.
    QTest::newRow("knife up") << QStringList{OrlaCommands::penMove(7000, -120, false)} << QStringList{"PU-120,7000;"};
    QTest::newRow("knife down") << QStringList{OrlaCommands::penMove(-3, 2, true)} << QStringList{"PD2,-3;"};
    // Each of the two points is swapped on its own: 0,-120 becomes -120,0 and 677,-120 becomes
    // -120,677. The closing 96 keeps its place.
    QTest::newRow("mark search") << QStringList{OrlaCommands::markSearch(0, -120, 677, -120, 96)}
                                 << QStringList{"MK-120,0,-120,677,96;"};
    // Returns a list itself, unlike the other rows' commands: one force goes out as two commands
    // with the same value.
    QTest::newRow("force") << OrlaCommands::setForce(180) << QStringList{"FS180;", "VF180;"};
    QTest::newRow("speed") << QStringList{OrlaCommands::setSpeed(600)} << QStringList{"VS600;"};
    QTest::newRow("scale, height first") << QStringList{OrlaCommands::setScale(1040, 880)}
                                         << QStringList{"CMD:20,880,1040;"};
    QTest::newRow("push out") << QStringList{OrlaCommands::pushOut(200)} << QStringList{"CMD:18,200;"};
}

void TestOrlaCommands::commandText()
{
    QFETCH(QStringList, commands);
    QFETCH(QStringList, expected);
    QCOMPARE(commands, expected);
}

// A knife offset of -3 is written as the unsigned word 65533; a word of 1234 is the bytes 210, 4.
void TestOrlaCommands::configurationIsReadAndWrittenWordByWord()
{
    // The image is 16 bytes, read as eight words, so the offsets count bytes in steps of two.
    QCOMPARE(OrlaCommands::readConfig(),
             QStringList({"CMD:11,0;", "CMD:11,2;", "CMD:11,4;", "CMD:11,6;", "CMD:11,8;", "CMD:11,10;", "CMD:11,12;",
                          "CMD:11,14;"}));
    QByteArray image;
    // Words are stored low byte first: 1234 is 4 * 256 + 210, giving 210 and then 4.
    for (quint16 word : {0x524f, 1234, 0, 0x6000, 0x2d00, 0, 0, 0})
        OrlaConfigImage::appendWord(image, word);
    // Replaces the last two words, bytes 12 to 15; -3 becomes 65536 - 3 = 65533.
    OrlaConfigImage::setKnife(image, -3, 308);
    // Compared as char on both sides, because 210 turns negative where char is signed.
    QCOMPARE(image.at(2), char(210));
    QCOMPARE(image.at(3), char(4));
    QCOMPARE(OrlaCommands::writeConfig(image),
             QStringList({"CMD:12,0,21071;", "CMD:12,2,1234;", "CMD:12,4,0;", "CMD:12,6,24576;", "CMD:12,8,11520;",
                          "CMD:12,10,0;", "CMD:12,12,65533;", "CMD:12,14,308;"}));
}

VELA_TEST_MAIN(TestOrlaCommands)
#include "tst_orlacommands.moc"
