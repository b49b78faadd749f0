/*
 * Talks to the photo printer in framed text commands and turns a print canvas into three 8-bit
 * bitmaps, one per colour plane. A query drops stale input, sends a 32-byte frame and reads a
 * reply made of an eight-character length and that many bytes, all under m_commandLock. The status
 * poll builds on such queries, stores what changed and emits statusChanged at most once per poll.
 * printImage checks that the printer is idle, then sendJob holds the same lock while it sends
 * feed, cut mode, the planes and START, so no query gets between them.
 */
#include "VelaPrinter_DNP.h"

#include "VelaDevicesLog.h"
#include "VelaHardwareDevice.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstring>

namespace {
constexpr int maxReplyLength = VelaPrinter_DNP::replyBufferSize - 1;
// The frame's eight length digits bound a plane's height.
constexpr int maxPlaneHeight = (99999999 - 1088) / 1920;

constexpr int planeWidth = 1920;
// 54 header bytes and 256 palette entries of 4 bytes end at 54 + 1024 = 1078; the ten bytes up to
// 1088 stay zero.
constexpr int bmpHeaderSize = 1088;
constexpr int bmpInfoHeaderSize = 40;
constexpr int bmpPixelsPerMetre = 11811;
constexpr int bmpPaletteOffset = 54;

// Indexed by the plane number that planeByte also uses, so both must keep the same order.
const char* const planeNames[] = {"YPLANE", "MPLANE", "CPLANE"};

QByteArray paddedField(const QString& text, int width)
{
    return text.toLatin1().left(width).leftJustified(width, ' ');
}

// Reads exactly count bytes, all waiting within the budget that started with elapsed.
bool readExactly(const VelaPrinter_DNP::ReplySource& source, const QElapsedTimer& elapsed, char* destination, int count)
{
    const int budgetMs = VelaPrinter_DNP::timing().replyTimeoutMs;
    int received = 0;
    while (received < count) {
        // The budget covers all reads of one reply, not each chunk. Once it is spent the wait is
        // asked for 0 ms, which VelaHardwareDevice answers with false even if bytes are there.
        const qint64 left = budgetMs - elapsed.elapsed();
        if (!source.waitForData(qint32(qMax<qint64>(left, 0)))) {
            return false;
        }
        const qint32 chunk = source.read(destination + received, std::size_t(count - received));
        if (chunk < 1) {
            return false;
        }
        received += chunk;
    }
    return true;
}

void putLe32(char* at, quint32 value)
{
    qToLittleEndian(value, at);
}

void putLe16(char* at, quint16 value)
{
    qToLittleEndian(value, at);
}

QByteArray bmpHeader(int height)
{
    // Rows need no padding to four bytes, as 1920 divides by 4. A height of 1240 gives 2380800
    // pixel bytes and a file of 2381888.
    const quint32 pixelBytes = quint32(planeWidth) * quint32(height);
    // The fixed fields are built in an array of their own size, which lets the compiler see that
    // every write stays inside it.
    char fields[bmpPaletteOffset] = {'B', 'M'};
    putLe32(fields + 2, pixelBytes + bmpHeaderSize);
    putLe32(fields + 10, bmpHeaderSize);
    putLe32(fields + 14, bmpInfoHeaderSize);
    putLe32(fields + 18, planeWidth);
    // A positive height means the bottom row comes first, which is why preparePlane copies the
    // rows from last to first.
    putLe32(fields + 22, quint32(height));
    putLe16(fields + 26, 1);
    putLe16(fields + 28, 8);
    putLe32(fields + 34, pixelBytes);
    putLe32(fields + 38, bmpPixelsPerMetre);
    putLe32(fields + 42, bmpPixelsPerMetre);
    QByteArray file(int(pixelBytes) + bmpHeaderSize, '\0');
    char* data = file.data();
    std::memcpy(data, fields, sizeof fields);
    for (qsizetype i = 0; i < 256; ++i) {
        char* entry = data + bmpPaletteOffset + 4 * i;
        entry[0] = entry[1] = entry[2] = char(i);
    }
    return file;
}

// Position of the plane's byte within a pixel, and the pixel's size; false for formats the
// printer cannot take. Yellow carries blue, magenta green, cyan red.
bool planeByte(QImage::Format format, int plane, int& offset, int& pixelSize)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        // Qt keeps these pixels as 32-bit numbers 0xAARRGGBB, so blue is byte 0 on a little-endian
        // machine and byte 3 on a big-endian one.
        offset = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? plane : 3 - plane;
        pixelSize = 4;
        return true;
    case QImage::Format_RGB888:
        offset = 2 - plane;
        pixelSize = 3;
        return true;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        offset = 2 - plane;
        pixelSize = 4;
        return true;
    default:
        return false;
    }
}
}

VelaPrinter_DNP::Timing& VelaPrinter_DNP::timing()
{
    static Timing record;
    return record;
}

VelaPrinter_DNP::VelaPrinter_DNP(quint32 usbId, QObject* parent)
    : VelaPrinter(usbId, parent)
{
}

// Builds 2 + 6 + 16 + 8 = 32 bytes: escape and P, class, name, length. START of class CNTRL
// becomes the two lead bytes, "CNTRL" with one space, "START" with eleven and "00000000". A length
// of more than eight digits would not be cut but would lengthen the frame; maxPlaneHeight keeps
// the planes below that.
QByteArray VelaPrinter_DNP::commandFrame(const QString& commandClass, const QString& name, quint32 payloadLength)
{
    QByteArray frame("\x1bP");
    frame += paddedField(commandClass, 6);
    frame += paddedField(name, 16);
    frame += QByteArray::number(payloadLength).rightJustified(8, '0');
    return frame;
}

// Parses like atoi but stays within size, since the field has no terminating zero: blanks, one
// sign, then digits up to the first other character. "00000012" gives 12, a field without digits
// 0.
int VelaPrinter_DNP::replyLength(const char* field, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < size && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = qMin<long long>(value * 10 + (field[i] - '0'), INT_MAX);
    }
    return negative ? int(-value) : int(value);
}

// buffer must hold replyBufferSize bytes. An announced length below 1 counts as an empty reply:
// true with length 0. length is set once the whole payload is in, so after a failure it is 0.
bool VelaPrinter_DNP::readResponseFrom(const ReplySource& source, char* buffer, int& length)
{
    QElapsedTimer elapsed;
    elapsed.start();
    length = 0;
    char field[8];
    if (!readExactly(source, elapsed, field, int(sizeof field))) {
        return false;
    }
    const int announced = replyLength(field, sizeof field);
    if (announced < 1) {
        return true;
    }
    // Refused before any payload is read; the bytes left over are dropped by the next query's
    // discardReceived().
    if (announced > maxReplyLength) {
        qCCritical(velaDevices, "VelaPrinter::readResponse() buf too small: %d >%d!", announced, maxReplyLength);
        return false;
    }
    if (!readExactly(source, elapsed, buffer, announced)) {
        return false;
    }
    length = announced;
    return true;
}

QString VelaPrinter_DNP::statusText(int code)
{
    return VelaPrinterStatus::text(code);
}

VelaPaperState VelaPrinter_DNP::printerStateFromCutMode(const QString& reply)
{
    bool ok = false;
    // Just the last five characters count: a reply ending in "00010" gives 10, SheetWaiting.
    const int value = reply.right(5).toInt(&ok);
    switch (ok ? value : 0) {
    case 0:
        return VelaPaperState::Idle;
    case 1:
        return VelaPaperState::Busy;
    case 10:
        return VelaPaperState::SheetWaiting;
    case 20:
        return VelaPaperState::Feeding;
    case 120:
    case 220:
        return VelaPaperState::Busy;
    // Not VelaPaperState::Disabled, which has the same number but is given out by
    // getPrinterState() when the driver is off.
    case 9000:
        return VelaPaperState::Fault;
    default:
        return VelaPaperState::Unknown;
    }
}

// Three zero-padded numbers of 3, 4 and 5 digits: 40, 39 and 100 give "040003900100". The widths
// are minimums, so a larger number makes the payload longer.
QByteArray VelaPrinter_DNP::cutModePayload(int a, int b, int c)
{
    return QString::asprintf("%03d%04d%05d", a, b, c).toLatin1();
}

// One unit is 0.254 mm, rounded to the nearest: 10 mm is 39.37 units, and adding 0.5 and flooring
// gives 39.
int VelaPrinter_DNP::feedUnits(int millimetres)
{
    return int(std::floor(float(millimetres) / 0.254f + 0.5f));
}

QByteArray VelaPrinter_DNP::preparePlane(const QImage& canvas, int plane)
{
    qCDebug(velaDevices, "VelaPrinter_DNP::preparePlane(%d)", plane);
    int offset = 0;
    int pixelSize = 0;
    if (plane < 0 || plane > 2 || !planeByte(canvas.format(), plane, offset, pixelSize)) {
        return QByteArray();
    }
    const int width = canvas.width();
    const int height = canvas.height();
    // Checked before bmpHeader computes sizes: at the limit, 52082 rows, the file has 99998528
    // bytes, which still fits eight digits.
    if (height > maxPlaneHeight) {
        qCWarning(velaDevices, "VelaPrinter_DNP::preparePlane(%d) canvas too tall: %d", plane, height);
        return QByteArray();
    }
    QByteArray file = bmpHeader(height);
    // Centres the canvas: 1800 columns leave 60 blank ones on the left, 2000 lose the first 40.
    const int leftBlank = width < planeWidth ? (planeWidth - width) / 2 : 0;
    const int firstColumn = width < planeWidth ? 0 : (width - planeWidth) / 2;
    const int columns = qMin(width, planeWidth);
    char* pixels = file.data() + bmpHeaderSize;
    for (int y = 0; y < height; ++y) {
        const uchar* source = canvas.constScanLine(height - 1 - y) + std::size_t(firstColumn) * pixelSize + offset;
        char* row = pixels + std::size_t(y) * planeWidth + leftBlank;
        for (qsizetype x = 0; x < columns; ++x) {
            row[x] = char(source[x * pixelSize]);
        }
    }
    return file;
}

// The payload follows the frame as a write of its own. With length 0 it is not touched and may be
// null; otherwise it must hold payloadLength bytes. Takes no lock itself: queryPrinter and sendJob
// hold m_commandLock around it.
bool VelaPrinter_DNP::sendPrinterCommand(const QString& commandClass, const QString& name, quint32 payloadLength,
                                         const char* payload)
{
    if (!openDevice() || commandClass.isEmpty()) {
        return false;
    }
    const QByteArray frame = commandFrame(commandClass, name, payloadLength);
    if (!sendToDevice(frame.constData(), std::size_t(frame.size()))) {
        return false;
    }
    if (payloadLength == 0) {
        return true;
    }
    return sendToDevice(payload, payloadLength);
}

bool VelaPrinter_DNP::readResponse(char* buffer, int& length)
{
    const ReplySource link{
        [this](qint32 timeoutMs) { return waitForData(timeoutMs); },
        [this](char* destination, std::size_t maxLength) { return readFromDevice(destination, maxLength); }};
    return readResponseFrom(link, buffer, length);
}

// An empty string stands for both a failed exchange and an empty reply, so callers can't tell them
// apart.
QString VelaPrinter_DNP::queryPrinter(const QString& commandClass, const QString& name)
{
    QMutexLocker locker(&m_commandLock);
    char buffer[replyBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // A reply that came too late for an earlier query would be taken for this one's.
    if (const int late = link()->discardReceived()) {
        qCWarning(velaDevices, "VelaPrinter::queryPrinter('%s','%s') dropped %d bytes of a late reply.",
                  qPrintable(commandClass), qPrintable(name), late);
    }
    if (!sendPrinterCommand(commandClass, name, 0, nullptr)) {
        return QString();
    }
    int length = 0;
    if (!readResponse(buffer, length)) {
        qCWarning(velaDevices, "VelaPrinter::queryPrinter('%s','%s') - readResponse failed.", qPrintable(commandClass),
                  qPrintable(name));
        return QString();
    }
    return QString::fromLatin1(buffer, int(strnlen(buffer, std::size_t(length)))).trimmed();
}

int VelaPrinter_DNP::getPrinterStatus()
{
    if (getUsbId() == 0) {
        return 0;
    }
    QString reply = queryPrinter(QStringLiteral("STATUS"));
    // No reply becomes 3000, CommunicationError, so a printer that is gone shows up as an ordinary
    // status change.
    if (reply.isEmpty()) {
        reply = QStringLiteral("3000");
    }
    if (reply.startsWith(QLatin1String("FU"))) {
        qCDebug(velaDevicesPoll, "VelaPrinter::getPrinterStatus('%s') Firmware Update!", qPrintable(reply));
        return 0;
    }
    return reply.toInt();
}

void VelaPrinter_DNP::updateStatus()
{
    if (!isEnabled() || getUsbId() == 0) {
        return;
    }
    // A changed code makes count and medium be asked again. Once every value has been stored, a
    // poll without a change costs a single query.
    bool dirty = updateStatusCode();
    bool countWanted = dirty || !getStatus(QStringLiteral("printCountRemaining")).isValid();
    if (!getStatus(QStringLiteral("printerFirmware")).isValid()) {
        queryFirmware();
        dirty = true;
        countWanted = true;
    }
    if (countWanted) {
        // The call stands left of || so that it runs even when dirty is already true; the same
        // holds for updateMedium() below.
        dirty = updatePrintCount() || dirty;
    }
    if (dirty || !getStatus(QStringLiteral("printerMedium")).isValid()) {
        dirty = updateMedium() || dirty;
    }
    if (dirty) {
        emit statusChanged(statusSnapshot());
    }
}

bool VelaPrinter_DNP::updateStatusCode()
{
    const VelaPrinterStatus status(getPrinterStatus());
    if (printerStatus() == status) {
        return false;
    }
    setPrinterStatus(status);
    setStatus(QStringLiteral("printerType"), deviceTypeName(getDeviceType()));
    return true;
}

void VelaPrinter_DNP::queryFirmware()
{
    setStatus(QStringLiteral("printerFirmware"), queryPrinter(QStringLiteral("INFO"), QStringLiteral("FVER")));
    setStatus(QStringLiteral("printerFirmwareTable"),
              queryPrinter(QStringLiteral("TBL_RD"), QStringLiteral("Version")));
    setStatus(QStringLiteral("printerFirmwareCheckSum"),
              queryPrinter(QStringLiteral("MNT_RD"), QStringLiteral("CTRLD_CHKSUM")));
}

bool VelaPrinter_DNP::updatePrintCount()
{
    // mid(4) skips the reply's first four characters, so "XXXX0123" gives 123.
    const int count = queryPrinter(QStringLiteral("INFO"), QStringLiteral("MQTY")).mid(4).toInt();
    if (count == getStatus(QStringLiteral("printCountRemaining")).toInt()) {
        return false;
    }
    setStatus(QStringLiteral("printCountRemaining"), count);
    // The prints the printer has made in its life change with the prints left: asked then only.
    const QString lifetime = queryPrinter(QStringLiteral("MNT_RD"), QStringLiteral("COUNTER_LIFE"));
    bool counted = false;
    const int made = lifetime.right(8).toInt(&counted);
    if (counted)
        setStatus(QStringLiteral("printerLifetimeCount"), made);
    return true;
}

bool VelaPrinter_DNP::updateMedium()
{
    // Both queries run before their results are joined, so a changed medium can't keep a new code
    // from being stored.
    const bool medium =
        storeIfChanged(QStringLiteral("printerMedium"), queryPrinter(QStringLiteral("INFO"), QStringLiteral("MEDIA")));
    const bool code = storeIfChanged(QStringLiteral("printerMediumCode"),
                                     queryPrinter(QStringLiteral("INFO"), QStringLiteral("MEDIA_EXT_CODE")));
    return medium || code;
}

bool VelaPrinter_DNP::storeIfChanged(const QString& key, const QVariant& value)
{
    if (getStatus(key) == value) {
        return false;
    }
    setStatus(key, value);
    return true;
}

VelaPaperState VelaPrinter_DNP::getPrinterState()
{
    if (!isEnabled()) {
        return VelaPaperState::Disabled;
    }
    const QString reply = queryPrinter(QStringLiteral("INFO"), QStringLiteral("CUT_MODE"));
    // A query without answer says nothing of the paper path: the state last read stands (a
    // printer that is gone shows in its status code).
    if (reply.isEmpty() && m_printerStateRead) {
        return m_lastPrinterState;
    }
    const VelaPaperState state = printerStateFromCutMode(reply);
    // A cutter waiting for the sheet asks many times a second; only a change is worth the log.
    const auto category = m_printerStateRead && state == m_lastPrinterState ? velaDevicesPoll : velaDevices;
    m_lastPrinterState = state;
    m_printerStateRead = true;
    qCDebug(category, "VelaPrinter::getCutModeStatus(%d)", int(state));
    return state;
}

bool VelaPrinter_DNP::sendCutMode(int a, int b, int c)
{
    const QByteArray payload = cutModePayload(a, b, c);
    qCDebug(velaDevices, "VelaPrinter_DNP::sendCutMode('%s')", payload.constData());
    return sendPrinterCommand(QStringLiteral("CNTRL"), QStringLiteral("CUT_MODE"), quint32(payload.size()),
                              payload.constData());
}

void VelaPrinter_DNP::cutPaper()
{
    sendCutMode(0, 0, 1000);
}

void VelaPrinter_DNP::startFeedPaper()
{
    sendCutMode(0, 0, 10);
}

void VelaPrinter_DNP::feedPaper(int millimetres)
{
    sendCutMode(40, feedUnits(millimetres), 100);
}

bool VelaPrinter_DNP::printImage(const QImage& image)
{
    qCDebug(velaDevices, "VelaPrinter_DNP::printImage(%dx%d) %d %d", image.width(), image.height(), int(isEnabled()),
            int(getUsbId()));
    if (!isEnabled()) {
        return false;
    }
    // With id 0 the call counts as a success, though nothing is sent and printingStarted() is not
    // emitted.
    if (getUsbId() == 0) {
        return true;
    }
    updateStatus();
    // Asked afresh right before the job. Idle alone will do, so a printer still busy with the last
    // sheet is given no new one. The queries must come before sendJob, which holds the lock they
    // take.
    if (!VelaPrinterStatus(getPrinterStatus()).isIdle()) {
        return false;
    }
    if (!sendJob(image)) {
        return false;
    }
    emit printingStarted();
    return true;
}

bool VelaPrinter_DNP::sendJob(const QImage& image)
{
    static const char paperFeed[] = "1000220\r";
    QMutexLocker locker(&m_commandLock);
    // sizeof counts the closing zero, so one is taken off and 8 bytes go out.
    if (!sendPrinterCommand(QStringLiteral("CNTRL"), QStringLiteral("PAPER_FEED"), sizeof paperFeed - 1, paperFeed)
        || !sendCutMode(0, 0, 1)) {
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        if (!sendPlane(image, plane)) {
            return false;
        }
    }
    // Goes last, once all three planes are written; a step that failed has returned before it.
    return sendPrinterCommand(QStringLiteral("CNTRL"), QStringLiteral("START"), 0, nullptr);
}

bool VelaPrinter_DNP::sendPlane(const QImage& canvas, int plane)
{
    const QByteArray data = preparePlane(canvas, plane);
    if (data.isEmpty()) {
        return false;
    }
    const char* name = planeNames[plane];
    qCDebug(velaDevices, "VelaPrinter::sendPlane('%s'): %dx%d --> %d bytes.", name, canvas.width(), canvas.height(),
            int(data.size()));
    if (!sendPrinterCommand(QStringLiteral("IMAGE"), QString::fromLatin1(name), quint32(data.size()),
                            data.constData())) {
        qCWarning(velaDevices, "VelaPrinter::sendPlane('%s') Write failed", name);
        return false;
    }
    return true;
}
