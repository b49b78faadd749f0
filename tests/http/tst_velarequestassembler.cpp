/*
 * Feeds byte streams to a VelaRequestAssembler and compares what it makes of them with a table.
 * Each row's stream is appended in one go to a new assembler, and next() is then called until it
 * reports an error or wants more bytes. The outcomes become a list of strings, so one comparison
 * covers the requests, their bodies, their order and the reason for stopping.
 */
#include "VelaHttpLimits.h"
#include "VelaRequestAssembler.h"
#include "VelaTestMain.h"

namespace {

// Every request next() yields from the stream, as "METHOD path [body]", until it stops.
QStringList assemble(const QByteArray& stream)
{
    // The loop goes on after HeadComplete and Complete and returns on every other result. A
    // finished head adds no entry, since the same request is reported again when its body is
    // complete.
    VelaRequestAssembler assembler;
    assembler.append(stream);
    QStringList results;
    for (;;) {
        switch (assembler.next()) {
        case VelaRequestAssembler::Result::HeadComplete:
            continue;
        case VelaRequestAssembler::Result::Complete:
            // Header and body are read here, before the following next() moves on to another
            // request.
            results << assembler.header().method() + ' ' + assembler.header().path() + " ["
                    + QString::fromUtf8(assembler.body()) + ']';
            continue;
        // Errors end the list: once framing or head is bad, nothing tells where a further request
        // would start.
        case VelaRequestAssembler::Result::BadFraming:
            return results << "bad framing";
        case VelaRequestAssembler::Result::BadHead:
            return results << "bad head";
        case VelaRequestAssembler::Result::NeedMore:
            // Tells a stream used up exactly from one that ends within a request.
            return results << (assembler.isEmpty() ? "empty" : "need more");
        case VelaRequestAssembler::Result::HeadTooLarge:
            return results << "head too large";
        case VelaRequestAssembler::Result::BodyTooLarge:
            return results << "body too large";
        }
    }
}

// size counts the whole head with its blank line. The fixed parts take 23 and 4 bytes, so a size
// of 100 gets 73 bytes of padding; sizes below 27 cannot be met.
QByteArray headOfSize(int size)
{
    const QByteArray start = "GET / HTTP/1.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    return start + QByteArray(size - start.size() - end.size(), 'p') + end;
}

// Only the head is made, without any body, so the outcome rests on the declared length.
QByteArray postWithLength(qint64 length)
{
    return "POST /p HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

class TestVelaRequestAssembler : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
};

void TestVelaRequestAssembler::requests_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("results");

    QTest::newRow("nothing") << QByteArray() << QStringList{"empty"};
    QTest::newRow("one request") << QByteArray("GET / HTTP/1.1\r\nHost: k\r\n\r\n") << QStringList{"GET / []", "empty"};
    // A NUL would cut the head short in the text model, and the rest would pass for a second request.
    QTest::newRow("NUL in the head") << QByteArray("POST /a HTTP/1.1\r\nX-A: 1\0\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 48)
                                     << QStringList{"bad head"};
    // The length is passed because a QByteArray made from a plain literal ends at the first NUL.
    // It has to be counted again when the text changes: 20 bytes here, 48 in the row above.
    QTest::newRow("NUL in the request line") << QByteArray("GET /\0x HTTP/1.1\r\n\r\n", 20) << QStringList{"bad head"};
    QTest::newRow("escape in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: \x1b[2J\r\n\r\n")
                                       << QStringList{"bad head"};
    QTest::newRow("DEL in a key") << QByteArray("GET / HTTP/1.1\r\nX\x7f: 1\r\n\r\n") << QStringList{"bad head"};
    // A bad head does not take back the good request before it, which is still handed out first.
    QTest::newRow("a good request before a bad head")
        << QByteArray("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\nX: \x01\r\n\r\n")
        << QStringList{"GET /a []", "bad head"};
    // Tab is the control character that a value may contain, unlike the escape above.
    QTest::newRow("tab in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: a\tb\r\n\r\n")
                                    << QStringList{"GET / []", "empty"};
    QTest::newRow("head incomplete") << QByteArray("GET / HTTP/1.1\r\nHost: k\r\n") << QStringList{"need more"};
    QTest::newRow("body incomplete") << QByteArray("POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nab")
                                     << QStringList{"need more"};
    QTest::newRow("pipelined") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"
                                             "GET /b HTTP/1.1\r\n\r\n"
                                             "POST /c HTTP/1.1\r\ncontent-length: 1\r\n\r\nc")
                               << QStringList{"POST /a [ab]", "GET /b []", "POST /c [c]", "empty"};
    // Equal heads must not lead to a mixed-up body: each request gets its own two bytes. The last
    // head differs in its length of 1, so it takes "g" and leaves "h" as the start of an
    // unfinished request.
    QTest::newRow("the same head again, another between")
        << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"
                      "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\ncd"
                      "GET /b HTTP/1.1\r\n\r\n"
                      "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nef"
                      "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\ngh")
        << QStringList{"POST /a [ab]", "POST /a [cd]", "GET /b []", "POST /a [ef]", "POST /a [g]", "need more"};
    QTest::newRow("next request incomplete") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET /b HT")
                                             << QStringList{"POST /a [ab]", "need more"};
    QTest::newRow("length not a number") << QByteArray(
        "POST /a HTTP/1.1\r\nContent-Length: two\r\n\r\nGET /b HTTP/1.1\r\n\r\n")
                                         << QStringList{"bad framing"};
    QTest::newRow("negative length") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                     << QStringList{"bad framing"};
    // A list within one field is refused even though its numbers agree, whereas repeated fields
    // that agree are accepted further below.
    QTest::newRow("length list") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 1, 1\r\n\r\nx")
                                 << QStringList{"bad framing"};
    QTest::newRow("duplicate lengths that differ")
        << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nhello")
        << QStringList{"bad framing"};
    // The two fields are spelled in different case and still count as the same one.
    QTest::newRow("duplicate lengths that agree")
        << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nab")
        << QStringList{"POST /a [ab]", "empty"};
    QTest::newRow("chunked body decoded")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n")
        << QStringList{"POST /a [ab]", "empty"};
    // Sizes are hexadecimal, so A announces the ten bytes 0123456789 and the body has 3 + 10 = 13.
    // The extension after the semicolon and the trailer field stay out of the body, and the next
    // request starts right after the trailer's blank line.
    QTest::newRow("chunks with extensions and trailers, then the next request")
        << QByteArray("POST /a HTTP/1.1\r\ntransfer-encoding: Chunked\r\n\r\n"
                      "3;name=x\r\nabc\r\nA\r\n0123456789\r\n0\r\nX-Check: 1\r\n\r\n"
                      "GET /b HTTP/1.1\r\n\r\n")
        << QStringList{"POST /a [abc0123456789]", "GET /b []", "empty"};
    QTest::newRow("chunked body incomplete")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab") << QStringList{"need more"};
    // Size 2 covers "ab", and "c" stands where the line end must be.
    QTest::newRow("chunk without its line end")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n")
        << QStringList{"bad framing"};
    QTest::newRow("chunk size not hexadecimal")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n")
        << QStringList{"bad framing"};
    // Only the size line is sent, so the limit has to act on the announced size before any data
    // arrives.
    QTest::newRow("chunks beyond the body limit")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
            + QByteArray::number(VelaHttpLimits::maxBodyBytes + 1, 16) + "\r\n"
        << QStringList{"body too large"};
    // The same conflict as a length followed by chunked, in the other order of fields; the 4 bytes
    // of the length would end just before GET.
    QTest::newRow("chunked with a length")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n"
                      "1\r\nxGET /b HTTP/1.1\r\n\r\n")
        << QStringList{"bad framing"};
    // chunked at the end of the list does not help: a body with a further coding is refused as a
    // whole.
    QTest::newRow("another transfer coding")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n")
        << QStringList{"bad framing"};
    QTest::newRow("two transfer codings")
        << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QStringList{"bad framing"};
    // The version is missing, yet method and path can be read, so the request is yielded.
    QTest::newRow("malformed head still taken")
        << QByteArray("GET /only\r\n\r\n") << QStringList{"GET /only []", "empty"};
    // The limit itself is still allowed and counts the blank line; one byte more is too much.
    QTest::newRow("head at the limit") << headOfSize(VelaHttpLimits::maxHeadBytes) << QStringList{"GET / []", "empty"};
    QTest::newRow("head over the limit") << headOfSize(VelaHttpLimits::maxHeadBytes + 1)
                                         << QStringList{"head too large"};
    QTest::newRow("unfinished head below the limit")
        << headOfSize(VelaHttpLimits::maxHeadBytes).left(VelaHttpLimits::maxHeadBytes - 1) << QStringList{"need more"};
    // All bytes up to the limit are there without the end of the head, so any way of finishing it
    // would exceed the limit. It is refused at once, while one byte fewer, as in the row above,
    // may still be completed.
    QTest::newRow("unfinished head reaching the limit")
        << headOfSize(VelaHttpLimits::maxHeadBytes + 1).left(VelaHttpLimits::maxHeadBytes)
        << QStringList{"head too large"};
    // No body byte has come, so a length at the limit means waiting, and the next row's one more
    // is refused from the head alone.
    QTest::newRow("body at the limit awaited")
        << postWithLength(VelaHttpLimits::maxBodyBytes) << QStringList{"need more"};
    QTest::newRow("body over the limit") << postWithLength(VelaHttpLimits::maxBodyBytes + 1)
                                         << QStringList{"body too large"};
    // The request in front is complete and must be yielded before the oversized one stops the
    // stream.
    QTest::newRow("limit checked after the request before")
        << QByteArray("GET /a HTTP/1.1\r\n\r\n") + postWithLength(VelaHttpLimits::maxBodyBytes + 1)
        << QStringList{"GET /a []", "body too large"};
}

void TestVelaRequestAssembler::requests()
{
    QFETCH(QByteArray, stream);

    QTEST(assemble(stream), "results");
}

VELA_TEST_MAIN(TestVelaRequestAssembler)
#include "tst_velarequestassembler.moc"
