// The cut command queue of one sheet: nose cut, force and moves from the optimizer's commands.
#include "VelaCutCommands.h"
#include "VelaEepromImage.h"
#include "VelaTestMain.h"

#include <QTransform>

#include <cmath>

// Builds the cut queue of a sheet from a VelaCutSetup and compares the moves in it with positions
// worked out by hand or by a QTransform model of the sheet. The setup's mark position, scale,
// knife offset and angle give the origin, totalX and totalY, from which the nose cut and the path
// moves are counted. The last two tests stand apart and check bounds and byte order in the EEPROM
// image.
class TestVelaCutterCommands : public QObject
{
    Q_OBJECT

private slots:
    void offsetsFollowMarkAndKnife_data();
    void offsetsFollowMarkAndKnife();
    void pathCommandsBecomeMoves_data();
    void pathCommandsBecomeMoves();
    void turnedSheetIsCutFromItsOrigin_data();
    void turnedSheetIsCutFromItsOrigin();
    void eepromReadsNeverPassTheEnd();
    void eepromWriteFillsGapWithBlanks();
};

void TestVelaCutterCommands::offsetsFollowMarkAndKnife_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("knifeX");
    QTest::addColumn<int>("knifeY");
    QTest::addColumn<QString>("firstMove");
    // The mark lies 197 pixels right of the origin and 63 below it, so at unit scale the origin is
    // 500 - 197 = 303 and 300 - 63 = 237. The nose cut starts at (1000, 8) from there, which gives
    // 1303,245.
    QTest::newRow("unit scale") << 1.0f << 0 << 0 << "MV1303,245";
    QTest::newRow("knife offset") << 1.0f << 12 << -7 << "MV1315,238";
    // The exact sum is 500 + (1000 - 197) * 1.009 = 1310.2; the expected 1309 shows that fractions
    // are dropped from the parts before they are added.
    QTest::newRow("resolution 1009") << 1009 / 1000.0f << 0 << 0 << "MV1309,245";
}

void TestVelaCutterCommands::offsetsFollowMarkAndKnife()
{
    QFETCH(float, scale);
    QFETCH(int, knifeX);
    QFETCH(int, knifeY);
    QFETCH(QString, firstMove);
    VelaCutSetup setup;
    setup.sx = scale;
    setup.sy = 1;
    setup.knifeX = knifeX;
    setup.knifeY = knifeY;
    setup.markX = 500;
    setup.markY = 300;
    const QStringList queue = VelaCutCommands(setup).build(QStringList());
    QCOMPARE(queue.value(0), QString("PWM=220;"));
    QCOMPARE(queue.value(2), firstMove);
    QCOMPARE(queue.size(), 8);
    QCOMPARE(queue.last(), QString("PU"));
}

void TestVelaCutterCommands::pathCommandsBecomeMoves_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("queued");
    // The optimizer's first number runs along y and the second along x: 303 + 80 = 383 and 237 +
    // 120 = 357.
    QTest::newRow("absolute move") << "PA120,80" << QStringList{"MV383,357"};
    QTest::newRow("knife down") << "PD120,80" << QStringList{"PD", "MV383,357"};
    QTest::newRow("knife up") << "PU120,80" << QStringList{"PU", "MV383,357"};
    QTest::newRow("force") << "FS180" << QStringList{"PWM=180"};
}

void TestVelaCutterCommands::pathCommandsBecomeMoves()
{
    QFETCH(QString, command);
    QFETCH(QStringList, queued);
    VelaCutSetup setup;
    setup.markX = 500;
    setup.markY = 300;
    const VelaCutCommands commands(setup);
    QCOMPARE(commands.totalX(), 303);
    QCOMPARE(commands.totalY(), 237);
    const QStringList queue = commands.build({command});
    // With no path commands the queue has eight entries, the last being the closing PU at index 7;
    // the path's own entries start at that index.
    QCOMPARE(queue.mid(7, queued.size()), queued);
}

void TestVelaCutterCommands::turnedSheetIsCutFromItsOrigin_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<int>("noseWidth");
    QTest::newRow("-1 degree") << -1.0 << 200;
    QTest::newRow("-0.5 degrees") << -0.5 << 100;
    QTest::newRow("0.5 degrees") << 0.5 << 200;
    QTest::newRow("1 degree") << 1.0 << 100;
    QTest::newRow("1 degree, wide nose") << 1.0 << 200;
}

// A sheet whose canvas origin lies at a known spot, turned by angle: the cutter finds its mark
// corner there, and the commands must start every cut from that origin, not from the unturned one.
void TestVelaCutterCommands::turnedSheetIsCutFromItsOrigin()
{
    QFETCH(double, angle);
    QFETCH(int, noseWidth);
    const double steps = 12;
    const QPointF origin(2400, 1800);
    QTransform sheet;
    sheet.translate(origin.x(), origin.y());
    sheet.rotate(angle);
    sheet.scale(steps, steps);
    VelaCutSetup setup;
    setup.sx = setup.sy = float(steps);
    setup.noseWidth = noseWidth;
    setup.angle = angle;
    // The model puts the mark at the middle of the printed bars, half a bar's thickness in from
    // the nose width and below 60 pixels. Both have to match the geometry in VelaCutCommands, or
    // the origin comes out shifted.
    const QPointF mark = sheet.map(QPointF(noseWidth - setup.noseStrength / 2.0, 60 + setup.noseStrength / 2.0));
    setup.markX = int(std::lround(mark.x()));
    setup.markY = int(std::lround(mark.y()));
    const VelaCutCommands commands(setup);
    // At 1 degree with the wide nose, taking off the unturned mark distance would miss the origin
    // by about 14 steps in x and 41 in y, far more than the 2 steps left for rounding.
    QVERIFY2(std::abs(commands.totalX() - origin.x()) <= 2, qPrintable(QString::number(commands.totalX())));
    QVERIFY2(std::abs(commands.totalY() - origin.y()) <= 2, qPrintable(QString::number(commands.totalY())));
    // The nose cut starts at (1000, 8) of the canvas.
    const QPointF noseStart = sheet.map(QPointF(1000, 8));
    // Entry 2 is the first move; mid(2) cuts off its "MV" to leave the two numbers.
    const QStringList first = commands.build(QStringList()).value(2).mid(2).split(',');
    QVERIFY2(std::abs(first.value(0).toInt() - noseStart.x()) <= 3, qPrintable(first.join(',')));
    QVERIFY2(std::abs(first.value(1).toInt() - noseStart.y()) <= 3, qPrintable(first.join(',')));
}

void TestVelaCutterCommands::eepromReadsNeverPassTheEnd()
{
    QByteArray image(27, '\x7f');
    // A 16 bit value at 26 also needs byte 27, which a 27 byte image lacks: the read gives 0
    // instead of half a value, and the write is refused.
    QCOMPARE(VelaEepromImage::int16At(image, 26), qint16(0));
    QVERIFY(!VelaEepromImage::setInt16At(image, 26, 5));
    QVERIFY(!VelaEepromImage::isComplete(image));
    image.resize(64);
    QVERIFY(VelaEepromImage::setInt16At(image, 26, -7));
    QCOMPARE(VelaEepromImage::int16At(image, 26), qint16(-7));
    // The low byte comes first: -7 is 0xfff9, stored as f9, ff.
    QCOMPARE(quint8(image.at(26)), quint8(0xf9));
    QCOMPARE(quint8(image.at(27)), quint8(0xff));
}

void TestVelaCutterCommands::eepromWriteFillsGapWithBlanks()
{
    QByteArray image;
    // Only the lower 16 bits of the address count, so the two bytes land at 0x30 and the image
    // grows to 0x32, with blanks before them.
    VelaEepromImage::write(image, 0x10030, QByteArray::fromHex("0102"));
    QCOMPARE(image.size(), 0x32);
    QCOMPARE(image.left(0x30), QByteArray(0x30, ' '));
    VelaEepromImage::write(image, 0, QByteArray(16, 'a'));
    QCOMPARE(image.size(), 0x32);
    QCOMPARE(image.left(17), QByteArray(16, 'a') + ' ');
}

VELA_TEST_MAIN(TestVelaCutterCommands)
#include "tst_velacuttercommands.moc"
