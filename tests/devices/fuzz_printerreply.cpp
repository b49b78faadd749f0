// Feeds arbitrary bytes to the printer reply reader as if the printer had sent them, then
// through every conversion the driver applies to a reply.
#include "FuzzInput.h"
#include "VelaPrinter_DNP.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput::silenceLog();
    std::size_t position = 0;
    // The first read hands out one byte less than asked when the input's first byte is odd, so
    // replies split across reads are exercised too.
    const bool splitReads = size > 0 && (data[0] & 1) != 0;
    const VelaPrinter_DNP::ReplySource source{[&](qint32 timeoutMs) { return timeoutMs > 0 && position < size; },
                                              [&](char* buffer, std::size_t maxLength) {
                                                  std::size_t count = std::min(maxLength, size - position);
                                                  if (splitReads && count > 1) {
                                                      count -= 1;
                                                  }
                                                  std::memcpy(buffer, data + position, count);
                                                  position += count;
                                                  return qint32(count);
                                              }};
    char buffer[VelaPrinter_DNP::replyBufferSize] = {};
    int length = 0;
    if (VelaPrinter_DNP::readResponseFrom(source, buffer, length)) {
        if (length < 0 || length >= VelaPrinter_DNP::replyBufferSize || buffer[length] != '\0') {
            __builtin_trap();
        }
        const QString text = QString::fromLatin1(buffer, int(strnlen(buffer, std::size_t(length)))).trimmed();
        VelaPrinter_DNP::printerStateFromCutMode(text);
        VelaPrinter_DNP::statusText(text.toInt());
        text.mid(4).toInt();
    }
    return 0;
}
