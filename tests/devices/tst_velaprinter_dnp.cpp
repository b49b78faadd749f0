/*
 * Checks the static helpers of VelaPrinter_DNP byte by byte: command frames, reply parsing, the
 * mapping of status and cut-mode replies, and the bitmap built for a colour plane. Slots ending in
 * _data supply rows to the slot of the same name, which runs once per row. Replies come from
 * memory through BufferedReply instead of a link. initTestCase() runs first and points
 * VELA_DEVICE_ROOT at an empty directory, so the printer objects made in the last test find no
 * device.
 */
#include "VelaPrinter_DNP.h"

#include "VelaTestMain.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

namespace {
// Hands out a fixed byte string, at most chunk bytes per read, and reports no more data at its end.
struct BufferedReply
{
    QByteArray bytes;
    // Upper limit for one read, which forces the parser to assemble a field from several pieces.
    int chunk;
    // Bytes handed out so far, shared by both functions of the source. A test can read it
    // afterwards to see how far the parser went.
    int position = 0;

    // Both functions capture this, so the object must stay in place and outlive the source it
    // returns.
    VelaPrinter_DNP::ReplySource source()
    {
        // A time-out of zero reports no data even when some is left, just as the real link does.
        return {[this](qint32 timeoutMs) { return timeoutMs > 0 && position < bytes.size(); },
                [this](char* buffer, std::size_t maxLength) {
                    // The smallest of the room, the chunk and the rest: with room for 8, a chunk
                    // of 3 and 13 bytes left, it hands out 3. At the end the count is 0.
                    const int count = qMin(qMin(int(maxLength), chunk), bytes.size() - position);
                    std::memcpy(buffer, bytes.constData() + position, std::size_t(count));
                    position += count;
                    return count;
                }};
    }
};

quint32 le32(const QByteArray& data, int offset)
{
    // Works at any offset and on any host byte order, since it copies the four bytes instead of
    // casting the pointer.
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

const uchar* bmpRow(const QByteArray& plane, int row)
{
    // Pixels start at 1088: 54 bytes of headers, 256 palette entries of 4 bytes, and 10 bytes of
    // filling. Rows count in file order, so row 0 is the bottom line of the canvas.
    return reinterpret_cast<const uchar*>(plane.constData()) + 1088 + row * 1920;
}
}

// Lets the format travel through QVariant, which addColumn() and QFETCH use. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(QImage::Format)

class TestVelaPrinterDnp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildsCommandFrames_data();
    void buildsCommandFrames();
    void parsesReplyLength_data();
    void parsesReplyLength();
    void readsReplies_data();
    void readsReplies();
    void refusesRepliesThatDoNotFit();
    void namesStatusCodes_data();
    void namesStatusCodes();
    void mapsCutModeReplies_data();
    void mapsCutModeReplies();
    void formatsCutModes_data();
    void formatsCutModes();
    void writesThePlaneHeader();
    void picksThePlaneBytePerFormat_data();
    void picksThePlaneBytePerFormat();
    void centresNarrowCanvasesBottomUp();
    void cropsWideCanvases();
    void refusesUnprintableFormats_data();
    void refusesUnprintableFormats();
    void printsNothingWithoutIdOrWhenDisabled();

private:
    // A member, so that the directory exists for as long as the tests run and is removed with the
    // test object.
    QTemporaryDir m_emptyDeviceRoot;
};

void TestVelaPrinterDnp::initTestCase()
{
    // No real device may ever be touched by these tests.
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_emptyDeviceRoot.path()));
}

void TestVelaPrinterDnp::buildsCommandFrames_data()
{
    QTest::addColumn<QString>("commandClass");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<QByteArray>("frame");

    // A frame is 32 bytes: ESC and P, the class in 6 characters, the name in 16, and the payload
    // length in 8 decimal digits. An empty name becomes 16 blanks.
    QTest::newRow("status") << "STATUS" << QString() << 0u << QByteArray("\x1bPSTATUS                00000000");
    QTest::newRow("yellow plane") << "IMAGE"
                                  << "YPLANE" << 2381888u << QByteArray("\x1bPIMAGE YPLANE          02381888");
    QTest::newRow("cut mode") << "CNTRL"
                              << "CUT_MODE" << 12u << QByteArray("\x1bPCNTRL CUT_MODE        00000012");
    // Texts that are too long are cut to 6 and 16 characters, giving CONTRO and MEDIA_EXT_CODE_A,
    // so the length field keeps its place.
    QTest::newRow("long texts cut") << "CONTROLS"
                                    << "MEDIA_EXT_CODE_AND_MORE" << 1u
                                    << QByteArray("\x1bPCONTROMEDIA_EXT_CODE_A00000001");
}

void TestVelaPrinterDnp::buildsCommandFrames()
{
    QFETCH(QString, commandClass);
    QFETCH(QString, name);
    QFETCH(quint32, length);
    QFETCH(QByteArray, frame);
    QCOMPARE(VelaPrinter_DNP::commandFrame(commandClass, name, length), frame);
}

void TestVelaPrinterDnp::parsesReplyLength_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<int>("length");

    // Leading zeros do not make the number octal: the result is 12, not 10.
    QTest::newRow("zero-filled") << QByteArray("00000012") << 12;
    QTest::newRow("blank-filled") << QByteArray("      12") << 12;
    QTest::newRow("plus sign") << QByteArray("+0000012") << 12;
    // The sign is kept at this level; readsReplies() covers what a negative length means for a
    // whole reply.
    QTest::newRow("minus sign") << QByteArray("-0000005") << -5;
    QTest::newRow("stops at a letter") << QByteArray("12ab3456") << 12;
    QTest::newRow("no digits") << QByteArray("abcdefgh") << 0;
    QTest::newRow("zero") << QByteArray("00000000") << 0;
    // The field is eight characters wide, so this is the greatest value it can hold, and it fits
    // an int.
    QTest::newRow("largest") << QByteArray("99999999") << 99999999;
}

void TestVelaPrinterDnp::parsesReplyLength()
{
    QFETCH(QByteArray, field);
    QFETCH(int, length);
    // The size is passed along because in a reply the text follows the length field directly, with
    // no terminator between them.
    QCOMPARE(VelaPrinter_DNP::replyLength(field.constData(), std::size_t(field.size())), length);
}

void TestVelaPrinterDnp::readsReplies_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("whole") << QByteArray("00000005hello") << 1024 << true << QByteArray("hello");
    // With pieces of 3 bytes neither the 8-digit length nor the text arrives in one read, so both
    // have to be put together.
    QTest::newRow("in pieces") << QByteArray("00000005hello") << 3 << true << QByteArray("hello");
    QTest::newRow("byte by byte") << QByteArray("00000004FVER") << 1 << true << QByteArray("FVER");
    QTest::newRow("empty reply") << QByteArray("00000000") << 1024 << true << QByteArray();
    // A negative length counts as a valid reply without text, not as a failure.
    QTest::newRow("negative length") << QByteArray("-0000003abc") << 1024 << true << QByteArray();
    // Reading stops at the announced 2 bytes, even though more are there.
    QTest::newRow("only what is announced") << QByteArray("00000002abcdef") << 1024 << true << QByteArray("ab");
    // 8191 characters still leave room for the terminating zero checked at buffer[length]. 9000 is
    // refused in refusesRepliesThatDoNotFit().
    QTest::newRow("largest that fits") << QByteArray("00008191") + QByteArray(8191, 'x') << 1024 << true
                                       << QByteArray(8191, 'x');
    // The data ends after four of the eight length digits. The reply fails; the digits that came
    // are not taken as a number.
    QTest::newRow("short length field") << QByteArray("0000") << 1024 << false << QByteArray();
    QTest::newRow("short text") << QByteArray("00000010abc") << 1024 << false << QByteArray();
    QTest::newRow("nothing") << QByteArray() << 1024 << false << QByteArray();
}

void TestVelaPrinterDnp::readsReplies()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, chunk);
    QFETCH(bool, ok);
    QFETCH(QByteArray, text);
    BufferedReply reply{bytes, chunk};
    char buffer[VelaPrinter_DNP::replyBufferSize] = {};
    int length = -1;
    QCOMPARE(VelaPrinter_DNP::readResponseFrom(reply.source(), buffer, length), ok);
    // After a failure neither the buffer nor the length is looked at, so callers should go by the
    // return value alone.
    if (ok) {
        QCOMPARE(QByteArray(buffer, length), text);
        QCOMPARE(buffer[length], '\0');
    }
}

void TestVelaPrinterDnp::refusesRepliesThatDoNotFit()
{
    BufferedReply reply{QByteArray("00009000") + QByteArray(9000, 'x'), 1024};
    char buffer[VelaPrinter_DNP::replyBufferSize] = {};
    int length = 0;
    QTest::ignoreMessage(QtCriticalMsg, "VelaPrinter::readResponse() buf too small: 9000 >8191!");
    QVERIFY(!VelaPrinter_DNP::readResponseFrom(reply.source(), buffer, length));
    // Only the 8 bytes of the length field were taken: the size is checked before any text is
    // read, and the 9000 bytes stay in the source.
    QCOMPARE(reply.position, 8);
}

void TestVelaPrinterDnp::namesStatusCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");

    // The last two rows are codes without a name, one positive and one negative; both give an
    // empty text.
    const QList<QPair<int, QString>> table{{0, "Idle"},
                                           {1, "Printing"},
                                           {1000, "CoverOpen"},
                                           {1010, "NoScrapBox"},
                                           {1100, "PaperEmpty"},
                                           {1200, "RibbonEmpty"},
                                           {1300, "PaperJam"},
                                           {1400, "RibbonError"},
                                           {1500, "MediaMismatch"},
                                           {1600, "ConfigurationError"},
                                           {2000, "HeadVoltageError"},
                                           {2100, "HeadPositionError"},
                                           {2200, "FanError"},
                                           {2300, "CutterError"},
                                           {2400, "PinchRollerPosError"},
                                           {2700, "RibbonTensionError"},
                                           {2800, "SecurityCardError"},
                                           {3000, "CommunicationError"},
                                           {1234, ""},
                                           {-1, ""}};
    for (const auto& [code, name] : table) {
        QTest::addRow("%d", code) << code << name;
    }
}

void TestVelaPrinterDnp::namesStatusCodes()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(VelaPrinter_DNP::statusText(code), name);
}

void TestVelaPrinterDnp::mapsCutModeReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<VelaPaperState>("state");

    QTest::newRow("idle") << "00000" << VelaPaperState::Idle;
    QTest::newRow("printing") << "00001" << VelaPaperState::Busy;
    QTest::newRow("sheet waiting") << "00010" << VelaPaperState::SheetWaiting;
    QTest::newRow("feeding") << "00020" << VelaPaperState::Feeding;
    // 120 and 220 count as Busy, just like 1; the match is by whole value, so 20 is Feeding while
    // 120 is not.
    QTest::newRow("120") << "00120" << VelaPaperState::Busy;
    QTest::newRow("220") << "00220" << VelaPaperState::Busy;
    QTest::newRow("9000") << "09000" << VelaPaperState::Fault;
    // A number outside the known set gives Unknown, whereas text that is no number at all gives
    // Idle further down.
    QTest::newRow("other number") << "00030" << VelaPaperState::Unknown;
    // Whatever stands before the last five characters is ignored: from CUT_MODE00020 only 00020
    // counts, which is 20.
    QTest::newRow("last five characters count") << "CUT_MODE00020" << VelaPaperState::Feeding;
    QTest::newRow("not a number") << "ready" << VelaPaperState::Idle;
    // An empty reply reads as Idle. A caller must therefore keep a failed query, which also yields
    // no text, away from this mapping.
    QTest::newRow("empty") << "" << VelaPaperState::Idle;
}

void TestVelaPrinterDnp::mapsCutModeReplies()
{
    QFETCH(QString, reply);
    QFETCH(VelaPaperState, state);
    QCOMPARE(VelaPrinter_DNP::printerStateFromCutMode(reply), state);
}

void TestVelaPrinterDnp::formatsCutModes_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<QByteArray>("payload");

    // The three numbers are padded with zeros to 12 digits in all, which is the length announced
    // in the CUT_MODE frame.
    QTest::newRow("job") << 0 << 0 << 1 << QByteArray("000000000001");
    QTest::newRow("cut") << 0 << 0 << 1000 << QByteArray("000000001000");
    QTest::newRow("start feed") << 0 << 0 << 10 << QByteArray("000000000010");
    // The digits that vary over these rows are 39, 488, 453 and 20. They fit 3.937 units per
    // millimetre rounded to the nearest whole: 115 mm gives 452.8 and so 453, and 5 mm gives 19.7
    // and so 20. Cutting off the fraction would fail those two.
    QTest::newRow("feed 10 mm") << 40 << VelaPrinter_DNP::feedUnits(10) << 100 << QByteArray("040003900100");
    QTest::newRow("feed 124 mm") << 40 << VelaPrinter_DNP::feedUnits(124) << 100 << QByteArray("040048800100");
    QTest::newRow("feed 115 mm") << 40 << VelaPrinter_DNP::feedUnits(115) << 100 << QByteArray("040045300100");
    QTest::newRow("feed 5 mm") << 40 << VelaPrinter_DNP::feedUnits(5) << 100 << QByteArray("040002000100");
}

void TestVelaPrinterDnp::formatsCutModes()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(QByteArray, payload);
    QCOMPARE(VelaPrinter_DNP::cutModePayload(a, b, c), payload);
}

void TestVelaPrinterDnp::writesThePlaneHeader()
{
    QImage canvas(1844, 1240, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    const QByteArray plane = VelaPrinter_DNP::preparePlane(canvas, 0);
    // 1088 bytes before the pixels plus 1240 rows of 1920 bytes make 2381888. The width is always
    // 1920, whatever the canvas has.
    QCOMPARE(plane.size(), 2381888);
    QCOMPARE(plane.left(2), QByteArray("BM"));
    // Pairs of offset and value in a Windows bitmap header: file size at 2, start of the pixels at
    // 10, header size at 14, width at 18 and height at 22. A positive height means that the bottom
    // line comes first. 11811 pixels per metre is 300 dpi.
    const QList<QPair<int, quint32>> fields{{2, 2381888}, {6, 0},      {10, 1088}, {14, 40},
                                            {18, 1920},   {22, 1240},  {30, 0},    {34, 2380800},
                                            {38, 11811},  {42, 11811}, {46, 0},    {50, 0}};
    for (const auto& [offset, value] : fields) {
        QVERIFY2(le32(plane, offset) == value, qPrintable(QStringLiteral("offset %1").arg(offset)));
    }
    // Offsets 26 and 28 are 16-bit fields, one plane and 8 bits per pixel, so le32() would read
    // both at once.
    QCOMPARE(qFromLittleEndian<quint16>(plane.constData() + 26), quint16(1));
    QCOMPARE(qFromLittleEndian<quint16>(plane.constData() + 28), quint16(8));
    // The palette is a grey ramp: entry i holds i three times and a zero, so a pixel byte is its
    // own brightness.
    for (int i = 0; i < 256; ++i) {
        const char entry[] = {char(i), char(i), char(i), '\0'};
        QCOMPARE(plane.mid(54 + 4 * i, 4), QByteArray(entry, 4));
    }
    // The palette ends at 54 + 256 * 4 = 1078; ten zero bytes fill the gap up to the pixels at
    // 1088.
    QCOMPARE(plane.mid(1078, 10), QByteArray(10, '\0'));
}

void TestVelaPrinterDnp::picksThePlaneBytePerFormat_data()
{
    QTest::addColumn<QImage::Format>("format");

    // These formats order the colour bytes differently in memory, yet the same colour must give
    // the same plane bytes for each.
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
    QTest::newRow("RGBX8888") << QImage::Format_RGBX8888;
    QTest::newRow("RGBA8888") << QImage::Format_RGBA8888;
}

void TestVelaPrinterDnp::picksThePlaneBytePerFormat()
{
    QFETCH(QImage::Format, format);
    QImage canvas(4, 2, format);
    canvas.fill(QColor(10, 20, 30));
    const uchar expected[] = {30, 20, 10}; // yellow from blue, magenta from green, cyan from red
    for (int plane = 0; plane < 3; ++plane) {
        const QByteArray data = VelaPrinter_DNP::preparePlane(canvas, plane);
        QCOMPARE(data.size(), 1088 + 2 * 1920);
        // Four pixels centred in 1920 start at (1920 - 4) / 2 = 958 and end at 961. The first is
        // checked in one row and the last in the other.
        QCOMPARE(bmpRow(data, 0)[958], expected[plane]);
        QCOMPARE(bmpRow(data, 1)[961], expected[plane]);
    }
}

void TestVelaPrinterDnp::centresNarrowCanvasesBottomUp()
{
    QImage canvas(1844, 1240, QImage::Format_RGB32);
    // Plane 0 is taken from blue, so 200 fills the inside, while the top line is marked with 1 and
    // the bottom line with 2.
    canvas.fill(QColor(0, 0, 200));
    for (int x = 0; x < canvas.width(); ++x) {
        canvas.setPixel(x, 0, qRgb(0, 0, 1));
        canvas.setPixel(x, 1239, qRgb(0, 0, 2));
    }
    const QByteArray plane = VelaPrinter_DNP::preparePlane(canvas, 0);
    for (int row = 0; row < 1240; ++row) {
        const uchar* line = bmpRow(plane, row);
        // The 76 columns missing from 1844 are split evenly: columns 0 to 37 and 1882 to 1919 stay
        // 0.
        for (int x = 0; x < 38; ++x) {
            QVERIFY2(line[x] == 0 && line[1919 - x] == 0,
                     qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(x)));
        }
        // Row 0 of the file is the last canvas line and row 1239 the first, so the marks appear in
        // reverse order.
        const uchar inside = row == 0 ? 2 : row == 1239 ? 1 : 200;
        QVERIFY2(line[38] == inside && line[1881] == inside, qPrintable(QStringLiteral("row %1").arg(row)));
    }
}

void TestVelaPrinterDnp::cropsWideCanvases()
{
    // An odd surplus on purpose: 81 columns too many, of which 40 are dropped on the left and 41
    // on the right.
    QImage canvas(2001, 3, QImage::Format_RGB32);
    for (int x = 0; x < canvas.width(); ++x) {
        for (int y = 0; y < 3; ++y) {
            canvas.setPixel(x, y, qRgb(0, 0, x % 256));
        }
    }
    const QByteArray plane = VelaPrinter_DNP::preparePlane(canvas, 0);
    QCOMPARE(plane.size(), 1088 + 3 * 1920);
    QCOMPARE(int(bmpRow(plane, 0)[0]), 40);
    // The last column kept is 40 + 1919 = 1959 of the canvas, whose blue value is 1959 % 256 =
    // 167.
    QCOMPARE(int(bmpRow(plane, 2)[1919]), (40 + 1919) % 256);
}

void TestVelaPrinterDnp::refusesUnprintableFormats_data()
{
    QTest::addColumn<QImage>("canvas");

    // Has the full sheet size, so the refusal can only come from the pixel format.
    QImage premultiplied(1844, 1240, QImage::Format_ARGB32_Premultiplied);
    premultiplied.fill(Qt::white);
    QTest::newRow("premultiplied") << premultiplied;
    QImage grey(10, 10, QImage::Format_Grayscale8);
    grey.fill(Qt::white);
    QTest::newRow("grey") << grey;
    QTest::newRow("null") << QImage();
}

void TestVelaPrinterDnp::refusesUnprintableFormats()
{
    QFETCH(QImage, canvas);
    // An empty array is the only sign of a refusal, so callers have to check for it before sending
    // a plane.
    QVERIFY(VelaPrinter_DNP::preparePlane(canvas, 0).isEmpty());
}

void TestVelaPrinterDnp::printsNothingWithoutIdOrWhenDisabled()
{
    QImage canvas(1844, 1240, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // With id 0 a print job reports success though nothing is printed, and printingStarted stays
    // silent; success alone does not prove that there is a sheet.
    VelaPrinter_DNP noPrinter(0);
    QSignalSpy noPrinterStarted(&noPrinter, &VelaPrinter::printingStarted);
    QVERIFY(noPrinter.printImage(canvas));
    QCOMPARE(noPrinterStarted.count(), 0);

    // A real id with no matching device fails, unlike id 0. Once the service is disabled the job
    // fails as well, and the state reads Disabled.
    VelaPrinter_DNP absent(0x14528b01);
    QVERIFY(!absent.printImage(canvas));
    absent.setServiceEnabled(false);
    QVERIFY(!absent.printImage(canvas));
    QCOMPARE(absent.getPrinterState(), VelaPaperState::Disabled);
}

VELA_TEST_MAIN(TestVelaPrinterDnp)
#include "tst_velaprinter_dnp.moc"
