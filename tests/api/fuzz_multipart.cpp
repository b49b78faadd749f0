// Fuzzes the multipart parser: the first line of the input is the request's Content-Type value,
// the rest is the body.
#include "QHttpRequestHeader.h"
#include "VelaMultipartParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    const int lineEnd = input.indexOf('\n');
    const QByteArray contentType = lineEnd < 0 ? input : input.left(lineEnd);
    const QByteArray body = lineEnd < 0 ? QByteArray() : input.mid(lineEnd + 1);
    const QHttpRequestHeader header(
        "POST /rova/2.3/api/photos/upload HTTP/1.1\r\nContent-Type: " + QString::fromUtf8(contentType) + "\r\n\r\n");
    const VelaMultipartParser::Parts parts = VelaMultipartParser::parse(header, body);
    for (const VelaMultipartParser::Part& part : parts) {
        // Every part is a piece of the body: nothing may grow beyond it.
        for (const QByteArray& value : part) {
            if (value.size() > body.size())
                std::abort();
        }
    }
    return 0;
}
