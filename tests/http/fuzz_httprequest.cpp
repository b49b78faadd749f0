// Feeds arbitrary bytes to the request head parser, once as a whole head and once as a byte
// stream cut into pieces for request assembly (the first byte chooses the piece size, its top
// bit whether bodies go into a device). Checks the framing rules: a request is taken only with one
// agreed length or a lone chunked coding, and its body never exceeds what was announced or sent.
#include "FuzzInput.h"
#include "QHttpRequestHeader.h"
#include "VelaHttpLimits.h"
#include "VelaRequestAssembler.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void exercise(const QHttpRequestHeader& header)
{
    check(header.toString().endsWith(QLatin1String("\r\n\r\n")));
    header.contentType();
    header.contentLength();
    header.value(QStringLiteral("host"));
    if (header.isValid()) {
        check(header.majorVersion() >= 0 && header.majorVersion() <= 9);
        check(header.minorVersion() >= 0 && header.minorVersion() <= 9);
    }
}

// How the head frames its body: the agreed length, -1 for chunked, -2 when it cannot be known.
qint64 framing(const QHttpRequestHeader& header)
{
    QStringList lengths;
    QStringList codings;
    for (const auto& line : header.values()) {
        if (line.first.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0)
            lengths << line.second.trimmed();
        if (line.first.compare(QLatin1String("transfer-encoding"), Qt::CaseInsensitive) == 0)
            codings << line.second.trimmed();
    }
    if (!codings.isEmpty())
        return lengths.isEmpty() && codings.size() == 1
                && codings.first().compare(QLatin1String("chunked"), Qt::CaseInsensitive) == 0
            ? -1
            : -2;
    if (lengths.isEmpty())
        return 0;
    bool ok = false;
    const qint64 length = lengths.first().toLongLong(&ok);
    for (const QString& other : qAsConst(lengths)) {
        if (other.toLongLong() != length || other.isEmpty()
            || !std::all_of(other.cbegin(), other.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
            return -2;
    }
    return ok ? length : -2;
}

void assemble(const QByteArray& stream, int pieceSize, bool toDevice)
{
    VelaRequestAssembler assembler;
    qint64 bodyBytes = 0;
    QBuffer device;
    for (int from = 0; from < stream.size(); from += pieceSize) {
        assembler.append(stream.mid(from, pieceSize));
        for (;;) {
            const VelaRequestAssembler::Result result = assembler.next();
            if (result == VelaRequestAssembler::Result::HeadComplete) {
                const qint64 framed = framing(assembler.header());
                check(framed != -2);
                check(assembler.announcedBodyLength() == framed);
                if (toDevice) {
                    device.close();
                    device.setData(QByteArray());
                    device.open(QIODevice::WriteOnly);
                    assembler.setBodyDevice(&device);
                }
                continue;
            }
            if (result == VelaRequestAssembler::Result::Complete) {
                exercise(assembler.header());
                const qint64 size = toDevice ? device.data().size() : assembler.body().size();
                check(!toDevice || assembler.body().isEmpty());
                check(assembler.bodyStored());
                if (assembler.announcedBodyLength() >= 0)
                    check(size == assembler.announcedBodyLength());
                bodyBytes += size;
                check(size <= VelaHttpLimits::maxBodyBytes);
                check(bodyBytes <= stream.size());
                continue;
            }
            if (result == VelaRequestAssembler::Result::BadFraming || result == VelaRequestAssembler::Result::BadHead)
                check(assembler.isEmpty());
            if (result != VelaRequestAssembler::Result::NeedMore)
                assembler.clear();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray stream = FuzzInput::bytes(data + 1, size - 1);

    exercise(QHttpRequestHeader(QString::fromUtf8(stream)));
    const bool toDevice = data[0] & 0x80;
    assemble(stream, 1 + data[0] % 64, toDevice);
    assemble(stream, stream.size() + 1, toDevice);
    return 0;
}
