/*
 * Turns one connection's byte stream into requests with a state machine that next() drives.
 * append() only buffers; next() reads a head, settles from its fields how the body is delimited,
 * and in later calls takes the body by count or chunk by chunk, into memory or a device.
 * HeadComplete is returned before any body byte is consumed, so the caller can set a device or
 * refuse in between. Bytes behind a finished request stay buffered as the start of the next one,
 * so next() has to be called again until it needs more or fails.
 */
#include "VelaRequestAssembler.h"

#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"

#include <QDebug>
#include <QIODevice>
#include <QStringList>

#include <algorithm>

namespace {

const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");
const QByteArray lineEnd = QByteArrayLiteral("\r\n");
// A chunk-size line with its extensions; nginx allows about as much.
constexpr int maxChunkLineBytes = 4096;
// More digits than any accepted length has; such a value is too large, whatever it says.
constexpr int maxLengthDigits = 18;

// Stricter than toLongLong(), which would also read "+5" or, in base 16, "0x1F"; empty text fails
// too.
bool onlyDigits(const QString& text, int base)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [base](QChar c) {
        return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    });
}

// Longer than any counter: the length is beyond every limit.
qint64 lengthValue(const QString& digits, int base)
{
    // 18 decimal digits stay below 10^18 and 15 hexadecimal ones below 2^60, so neither the
    // conversion nor adding the bytes already received can overflow.
    if (digits.size() > maxLengthDigits - (base == 16 ? 3 : 0))
        return VelaHttpLimits::maxBodyBytes + 1;
    return digits.toLongLong(nullptr, base);
}

// A NUL or another control byte has no place in a head: the text model would cut the head there,
// and what follows would be taken for another request. Tabs and line ends belong to the syntax.
bool hasControlByte(const char* bytes, int size)
{
    return std::any_of(bytes, bytes + size, [](char c) {
        // Where char is signed, the bytes of UTF-8 text from 0x80 on would be negative and count
        // as control bytes without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7f;
    });
}

} // namespace

// An empty header from the start lets header() be called before any head has arrived.
VelaRequestAssembler::VelaRequestAssembler()
    : m_header(std::make_unique<QHttpRequestHeader>())
{
}

VelaRequestAssembler::~VelaRequestAssembler() = default;

void VelaRequestAssembler::append(const QByteArray& bytes)
{
    m_buffer.append(bytes);
}

VelaRequestAssembler::Result VelaRequestAssembler::next()
{
    // The four chunk phases share one reader.
    switch (m_phase) {
    case Phase::Head:
        return readHead();
    case Phase::Body:
        return readBody();
    default:
        return readChunked();
    }
}

VelaRequestAssembler::Result VelaRequestAssembler::readHead()
{
    if (m_buffer.isEmpty())
        return Result::NeedMore;
    const int terminator = m_buffer.indexOf(headTerminator);
    if (terminator < 0) {
        // Without the terminator so far, the head ends after the buffered bytes at the earliest.
        if (m_buffer.size() >= VelaHttpLimits::maxHeadBytes)
            return Result::HeadTooLarge;
        // Once per request, its size only: a head may carry a session or a credential, and one
        // trickled in tiny pieces must not grow the log.
        if (!m_headLogged)
            qCDebug(velaHttp, "Header incomplete: %d bytes", int(m_buffer.size()));
        m_headLogged = true;
        return Result::NeedMore;
    }
    // The blank line belongs to the head: in "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the terminator is
    // found at 23 and the head is 27 bytes long.
    const int headLength = terminator + headTerminator.size();
    if (headLength > VelaHttpLimits::maxHeadBytes)
        return Result::HeadTooLarge;
    if (hasControlByte(m_buffer.constData(), headLength)) {
        clear();
        return Result::BadHead;
    }

    // A client that asks again and again sends the same head each time; it is read once.
    const bool sameHead =
        m_lastHead.size() == headLength && std::equal(m_lastHead.cbegin(), m_lastHead.cend(), m_buffer.cbegin());
    if (!sameHead) {
        // m_lastHead and m_header change together. The old header object is destroyed here, so a
        // reference from header() must not be kept across requests.
        m_lastHead = m_buffer.left(headLength);
        m_header = std::make_unique<QHttpRequestHeader>(QString::fromUtf8(m_lastHead));
    }
    // Body bytes that arrived with the head stay buffered for the phase that frame() chooses.
    m_buffer.remove(0, headLength);
    m_headLogged = false;
    m_body.clear();
    m_bodyDevice = nullptr;
    m_bodyStored = true;
    m_received = 0;
    m_trailerBytes = 0;
    const Result framing = frame();
    // What follows a head whose body is not taken could be mistaken for a new request, so the
    // buffer goes. header() still describes the refused request.
    if (framing != Result::HeadComplete)
        clear();
    return framing;
}

// Decides how the body is delimited, or that it cannot be.
VelaRequestAssembler::Result VelaRequestAssembler::frame()
{
    // All occurrences are collected, because looking up a single value would hide a second one
    // that disagrees.
    QStringList lengths;
    QStringList codings;
    static const QString contentLength = QStringLiteral("content-length");
    static const QString transferEncoding = QStringLiteral("transfer-encoding");
    for (const auto& line : m_header->values()) {
        if (QHttpHeader::sameKey(line.first, contentLength))
            lengths << line.second.trimmed();
        else if (QHttpHeader::sameKey(line.first, transferEncoding))
            codings << line.second.trimmed();
    }
    if (!codings.isEmpty()) {
        // The whole value must be "chunked": "gzip, chunked" is refused like two separate fields.
        if (!lengths.isEmpty() || codings.size() != 1
            || codings.first().compare(QLatin1String("chunked"), Qt::CaseInsensitive) != 0)
            return Result::BadFraming;
        // Unknown, yet not 0, so expectsBody() is true.
        m_announced = -1;
        m_phase = Phase::ChunkSize;
        return Result::HeadComplete;
    }
    // With neither field the body is empty, and the next call of next() completes the request.
    m_announced = 0;
    for (const QString& length : qAsConst(lengths)) {
        if (!onlyDigits(length, 10))
            return Result::BadFraming;
        const qint64 value = lengthValue(length, 10);
        // Lengths may repeat if their values agree: "5" and "05" pass, "5" and "6" do not. A list
        // in one field, "5, 5", already fails the digit test.
        if (length != lengths.first() && value != m_announced)
            return Result::BadFraming;
        m_announced = value;
    }
    if (m_announced > VelaHttpLimits::maxBodyBytes)
        return Result::BodyTooLarge;
    m_phase = Phase::Body;
    return Result::HeadComplete;
}

VelaRequestAssembler::Result VelaRequestAssembler::readBody()
{
    // Never more than is missing: with 10 bytes announced, 7 received and 5 buffered, 3 are taken
    // and 2 remain for the next request.
    takeBody(int(qMin<qint64>(m_announced - m_received, m_buffer.size())));
    if (m_received < m_announced) {
        qCDebug(velaHttp, "Need more body data... %d/%d", int(m_received), int(m_announced));
        return Result::NeedMore;
    }
    return completeRequest();
}

VelaRequestAssembler::Result VelaRequestAssembler::readChunked()
{
    // Each pass finishes one piece of the chunk syntax. A piece that is cut short returns NeedMore
    // with the phase unchanged, and the next call resumes there.
    for (;;) {
        switch (m_phase) {
        case Phase::ChunkSize: {
            const int end = m_buffer.indexOf(lineEnd);
            if (end < 0)
                return m_buffer.size() > maxChunkLineBytes ? Result::BadFraming : Result::NeedMore;
            const QString line = QString::fromLatin1(m_buffer.constData(), end);
            m_buffer.remove(0, end + lineEnd.size());
            // left() with -1 returns the whole line, so a size without extensions needs no case of
            // its own. "1A;name=x" gives "1A", which is 26 bytes.
            const QString size = line.left(line.indexOf(QLatin1Char(';'))).trimmed();
            if (!onlyDigits(size, 16)) {
                clear();
                return Result::BadFraming;
            }
            m_chunkLeft = lengthValue(size, 16);
            // Checked before any of the chunk is taken, so the decoded body never grows past the
            // limit, however many chunks it comes in.
            if (m_received + m_chunkLeft > VelaHttpLimits::maxBodyBytes) {
                clear();
                return Result::BodyTooLarge;
            }
            m_phase = m_chunkLeft == 0 ? Phase::Trailers : Phase::ChunkData;
            break;
        }
        case Phase::ChunkData: {
            const int count = int(qMin<qint64>(m_chunkLeft, m_buffer.size()));
            takeBody(count);
            m_chunkLeft -= count;
            if (m_chunkLeft > 0)
                return Result::NeedMore;
            m_phase = Phase::ChunkEnd;
            break;
        }
        case Phase::ChunkEnd:
            if (m_buffer.size() < lineEnd.size())
                return Result::NeedMore;
            // Anything but a line end here means that the chunk's size and its data disagree, and
            // the next size line cannot be found.
            if (!m_buffer.startsWith(lineEnd)) {
                clear();
                return Result::BadFraming;
            }
            m_buffer.remove(0, lineEnd.size());
            m_phase = Phase::ChunkSize;
            break;
        case Phase::Trailers: {
            // Trailer fields are read and dropped; the blank line ends the body.
            const int end = m_buffer.indexOf(lineEnd);
            // Finished trailer lines plus what is buffered of the current one, so that neither
            // many short lines nor one endless line passes the limit.
            const qint64 trailerBytes = m_trailerBytes + (end < 0 ? m_buffer.size() : end);
            if (trailerBytes > VelaHttpLimits::maxHeadBytes) {
                clear();
                return Result::HeadTooLarge;
            }
            if (end < 0)
                return Result::NeedMore;
            m_buffer.remove(0, end + lineEnd.size());
            m_trailerBytes += end + lineEnd.size();
            // The blank line may directly follow the last chunk: "0\r\n\r\n" ends a body without
            // trailers.
            if (end == 0)
                return completeRequest();
            break;
        }
        default:
            return Result::NeedMore;
        }
    }
}

// count must not exceed the buffered bytes.
void VelaRequestAssembler::takeBody(int count)
{
    if (count <= 0)
        return;
    if (!m_bodyDevice)
        m_body.append(m_buffer.constData(), count);
    else if (m_bodyStored)
        m_bodyStored = m_bodyDevice->write(m_buffer.constData(), count) == count;
    // Bytes the device refused are removed and counted as well; otherwise the body's end, and with
    // it the next request, would be lost.
    m_buffer.remove(0, count);
    m_received += count;
}

VelaRequestAssembler::Result VelaRequestAssembler::completeRequest()
{
    // m_buffer, m_body and m_bodyStored are left alone: the caller reads the request now, and the
    // next head resets the last two.
    m_phase = Phase::Head;
    m_bodyDevice = nullptr;
    return Result::Complete;
}

void VelaRequestAssembler::setBodyDevice(QIODevice* device)
{
    // Not owned: the device must live until the body is complete or clear() forgets it.
    m_bodyDevice = device;
}

bool VelaRequestAssembler::bodyStored() const
{
    return m_bodyStored;
}

bool VelaRequestAssembler::expectsBody() const
{
    return m_announced != 0;
}

qint64 VelaRequestAssembler::announcedBodyLength() const
{
    return m_announced;
}

qint64 VelaRequestAssembler::bodyBytesReceived() const
{
    return m_received;
}

bool VelaRequestAssembler::isEmpty() const
{
    // A body that is awaited with nothing buffered is still an unfinished request, hence the
    // phase.
    return m_buffer.isEmpty() && m_phase == Phase::Head;
}

bool VelaRequestAssembler::isReadingBody() const
{
    return m_phase != Phase::Head;
}

// Leaves header() and body() readable, so a refusal can still look at the request.
void VelaRequestAssembler::clear()
{
    m_buffer.clear();
    m_phase = Phase::Head;
    m_bodyDevice = nullptr;
    m_headLogged = false;
}

const QHttpRequestHeader& VelaRequestAssembler::header() const
{
    return *m_header;
}

QByteArray VelaRequestAssembler::body() const
{
    return m_body;
}
