// Feeds arbitrary bytes to the request head parser, once as a whole head and once as a byte
// stream cut into pieces for request assembly (the first byte chooses the piece size).
#include "QHttpRequestHeader.h"
#include "VelaHttpLimits.h"
#include "VelaRequestAssembler.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void silence(QtMsgType, const QMessageLogContext&, const QString&)
{
}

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

void assemble(const QByteArray& stream, int pieceSize)
{
    VelaRequestAssembler assembler;
    qint64 bodyBytes = 0;
    for (int from = 0; from < stream.size(); from += pieceSize) {
        assembler.append(stream.mid(from, pieceSize));
        for (;;) {
            const VelaRequestAssembler::Result result = assembler.next();
            if (result == VelaRequestAssembler::Result::Complete) {
                exercise(assembler.header());
                bodyBytes += assembler.body().size();
                check(assembler.body().size() <= VelaHttpLimits::maxBodyBytes);
                check(bodyBytes <= stream.size());
                continue;
            }
            if (result != VelaRequestAssembler::Result::NeedMore)
                assembler.clear();
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(silence);
    Q_UNUSED(previous)
    if (size == 0)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    exercise(QHttpRequestHeader(QString::fromUtf8(stream)));
    assemble(stream, 1 + data[0] % 64);
    assemble(stream, stream.size() + 1);
    return 0;
}
