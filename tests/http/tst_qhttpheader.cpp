/*
 * Pins down how request heads are parsed, looked up, changed and written back as text, and how
 * response heads are written. Most tests come in pairs: a _data() function fills a table, and the
 * test of the same name builds a header from each row and compares its getters or its text with
 * the named columns. The tables hold the exact rules, including what a header still reports after
 * a parsing fault, so a change in the parser shows up as a named row.
 */
#include "QHttpRequestHeader.h"
#include "QHttpResponseHeader.h"
#include "VelaTestMain.h"

namespace {

using Pairs = QList<QPair<QString, QString>>;

// Gives a braced list a type: a bare one cannot stand on the right of <<, and inside a macro call
// its commas would split the arguments.
Pairs pairs(std::initializer_list<QPair<QString, QString>> list)
{
    return Pairs(list);
}

} // namespace

// Lets QTest carry the list as a table column. The alias is needed here, since the comma in
// QPair<QString, QString> would split the macro's argument.
Q_DECLARE_METATYPE(Pairs)

class TestQHttpHeader : public QObject
{
    Q_OBJECT

private slots:
    void parseRequest_data();
    void parseRequest();
    void lookup_data();
    void lookup();
    void setValueKeepsFirstSpelling();
    void contentLength_data();
    void contentLength();
    void contentType_data();
    void contentType();
    void serialiseResponse_data();
    void serialiseResponse();
    void serialiseRequest_data();
    void serialiseRequest();
};

// Rows marked false also state what remains readable: the parts before the fault keep their
// values, the rest stay empty or 0.
void TestQHttpHeader::parseRequest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<Pairs>("values");

    const Pairs hostAndType = pairs({{"Host", "kiosk"}, {"Content-Type", "text/plain"}});
    QTest::newRow("crlf") << "GET /index.html HTTP/1.1\r\nHost: kiosk\r\nContent-Type: text/plain\r\n\r\n"
                          << true << "GET"
                          << "/index.html" << 1 << 1 << hostAndType;
    QTest::newRow("bare line feeds") << "GET /index.html HTTP/1.1\nHost: kiosk\nContent-Type: text/plain\n\n"
                                     << true << "GET"
                                     << "/index.html" << 1 << 1 << hostAndType;
    // An indented line belongs to the line before it, and the first header line is no exception.
    // The request line becomes "GET / HTTP/1.0 Host : kiosk", the words after the version are
    // ignored, and no pair is left.
    QTest::newRow("indented line continues the request line") << "GET / HTTP/1.0\r\n  Host  :   kiosk   \r\n\r\n"
                                                              << true << "GET"
                                                              << "/" << 1 << 0 << Pairs();
    // The same line without the indent is a header, trimmed on both sides of the colon.
    QTest::newRow("spaces around key and value") << "GET / HTTP/1.0\r\nHost  :   kiosk   \r\n\r\n"
                                                 << true << "GET"
                                                 << "/" << 1 << 0 << pairs({{"Host", "kiosk"}});
    // The line break and the white space around it shrink to one space.
    QTest::newRow("folded with a tab") << "POST /a HTTP/1.1\r\nX-Note: first\r\n\t second  \r\n\r\n"
                                       << true << "POST"
                                       << "/a" << 1 << 1 << pairs({{"X-Note", "first second"}});
    // The text ends without an empty line, yet its last header counts.
    QTest::newRow("folded twice") << "POST /a HTTP/1.1\nX-Note: one\n two\n   three\nHost: k\n"
                                  << true << "POST"
                                  << "/a" << 1 << 1 << pairs({{"X-Note", "one two three"}, {"Host", "k"}});
    // Equal keys are neither merged nor respelled.
    QTest::newRow("duplicate keys kept in order") << "GET / HTTP/1.1\r\nAccept: a\r\naccept: b\r\n\r\n"
                                                  << true << "GET"
                                                  << "/" << 1 << 1 << pairs({{"Accept", "a"}, {"accept", "b"}});
    // The key ends at the first colon; later ones belong to the value.
    QTest::newRow("colon inside the value") << "GET / HTTP/1.1\r\nHost: kiosk:28080\r\n\r\n"
                                            << true << "GET"
                                            << "/" << 1 << 1 << pairs({{"Host", "kiosk:28080"}});
    // Nothing is decoded or split off here: %20, %2F and the query reach the caller as sent.
    QTest::newRow("path kept raw with query") << "GET /a%20b?x=1&y=%2F HTTP/1.1\r\n\r\n"
                                              << true << "GET"
                                              << "/a%20b?x=1&y=%2F" << 1 << 1 << Pairs();
    QTest::newRow("runs of white space in the request line") << "  DELETE \t /q   HTTP/1.1  \r\n\r\n"
                                                             << true << "DELETE"
                                                             << "/q" << 1 << 1 << Pairs();
    QTest::newRow("words after the version ignored") << "GET / HTTP/1.1 extra words\r\n\r\n"
                                                     << true << "GET"
                                                     << "/" << 1 << 1 << Pairs();
    QTest::newRow("two-digit minor version reads its first digit") << "GET / HTTP/1.10\r\n\r\n"
                                                                   << true << "GET"
                                                                   << "/" << 1 << 1 << Pairs();
    // Empty lines are dropped wherever they stand, so the one after the request line does not end
    // the head and Host is still read.
    QTest::newRow("empty lines removed") << "\r\n\r\nGET / HTTP/2.0\r\n\r\nHost: k\r\n\r\n"
                                         << true << "GET"
                                         << "/" << 2 << 0 << pairs({{"Host", "k"}});
    // Empty text counts as valid, so isValid() alone does not prove that there was a request.
    QTest::newRow("empty text") << "" << true << ""
                                << "" << 0 << 0 << Pairs();
    // A fault in the request line stops the parsing: the Host line below it yields no pair.
    QTest::newRow("no version") << "GET /index.html\r\nHost: kiosk\r\n\r\n"
                                << false << "GET"
                                << "/index.html" << 0 << 0 << Pairs();
    QTest::newRow("method only") << "GET\r\n\r\n"
                                 << false << "GET"
                                 << "" << 0 << 0 << Pairs();
    QTest::newRow("version without digits") << "GET / HTTP/x.y\r\n\r\n"
                                            << false << "GET"
                                            << "/" << 0 << 0 << Pairs();
    // The major version stays 0 too, although its digit is there: the version is taken whole or
    // not at all.
    QTest::newRow("version too short") << "GET / HTTP/1.\r\n\r\n"
                                       << false << "GET"
                                       << "/" << 0 << 0 << Pairs();
    QTest::newRow("version without dot") << "GET / HTTP/1-1\r\n\r\n"
                                         << false << "GET"
                                         << "/" << 0 << 0 << Pairs();
    QTest::newRow("lower-case protocol") << "GET / http/1.1\r\n\r\n"
                                         << false << "GET"
                                         << "/" << 0 << 0 << Pairs();
    // U+0661 is a digit to Unicode, and QChar::isDigit() would accept it; the version takes ASCII
    // digits alone.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("GET / HTTP/\u0661.1\r\n\r\n") << false << "GET"
                                     << "/" << 0 << 0 << Pairs();
    // Parsing stops at the broken line: Host before it is kept, Accept after it is lost, and the
    // version already read stays.
    QTest::newRow("line without colon keeps earlier pairs")
        << "GET / HTTP/1.1\r\nHost: kiosk\r\nbroken line\r\nAccept: a\r\n\r\n"
        << false << "GET"
        << "/" << 1 << 1 << pairs({{"Host", "kiosk"}});
}

void TestQHttpHeader::parseRequest()
{
    QFETCH(QString, text);

    const QHttpRequestHeader header(text);

    QTEST(header.isValid(), "valid");
    QTEST(header.method(), "method");
    QTEST(header.path(), "path");
    QTEST(header.majorVersion(), "major");
    QTEST(header.minorVersion(), "minor");
    QTEST(header.values(), "values");
}

// Presence has its own column because value() returns an empty string both for an empty header and
// for an absent one.
void TestQHttpHeader::lookup_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    QTest::newRow("lower case finds mixed case") << "content-length" << true << "12";
    QTest::newRow("upper case finds mixed case") << "CONTENT-LENGTH" << true << "12";
    QTest::newRow("first of two equal keys wins") << "x-tag" << true << "first";
    QTest::newRow("empty value is present") << "X-Empty" << true << "";
    QTest::newRow("absent") << "Content-Type" << false << "";
    // Keys beyond ASCII compare as they lower-case: the Kelvin sign becomes k, the long s stays.
    QTest::newRow("non-ASCII key") << QString::fromUtf8("\u00fcnicode-key") << true << "u";
    QTest::newRow("Kelvin sign lower-cases to k") << "k-test" << true << "kelvin";
    // Full case folding would turn the long s into s and make this line match; lower-casing leaves
    // it as it is.
    QTest::newRow("long s is no s") << "transfer-encoding" << false << "";
}

void TestQHttpHeader::lookup()
{
    QFETCH(QString, key);
    const QHttpRequestHeader header(
        QString::fromUtf8("GET / HTTP/1.1\r\nContent-Length: 12\r\nX-Tag: first\r\nx-TAG: second\r\nX-Empty:\r\n"
                          "\u00dcnicode-Key: u\r\n\u212a-Test: kelvin\r\nTran\u017ffer-Encoding: chunked\r\n\r\n"));
    // An invalid head would lose its later lines, and the row that expects the long s to be absent
    // would then pass for the wrong reason.
    QVERIFY(header.isValid());

    QTEST(header.hasKey(key), "present");
    QTEST(header.value(key), "value");
}

void TestQHttpHeader::setValueKeepsFirstSpelling()
{
    QHttpRequestHeader header("GET / HTTP/1.1\r\ncontent-type: text/plain\r\nContent-Type: x\r\n\r\n");

    // Replaces the value of the first entry whose key matches in any case and keeps that entry's
    // spelling; the second one, with the value x, is left alone.
    header.setValue("Content-Type", "image/png");
    // No entry matches, so setValue() appends one.
    header.setValue("X-New", "1");
    // addValue() appends even though the key exists, which leaves two entries; value() below then
    // returns the first.
    header.addValue("x-new", "2");

    QCOMPARE(header.values(),
             pairs({{"content-type", "image/png"}, {"Content-Type", "x"}, {"X-New", "1"}, {"x-new", "2"}}));
    QCOMPARE(header.value("X-NEW"), QString("1"));
}

// The result is 0 for an absent length as well as for one that cannot be read, so a caller cannot
// tell these from a real 0.
void TestQHttpHeader::contentLength_data()
{
    QTest::addColumn<QString>("line");
    // The cells below carry the suffix u because QTest insists that a cell has exactly the type of
    // its column.
    QTest::addColumn<uint>("length");

    QTest::newRow("decimal") << "Content-Length: 5" << 5u;
    QTest::newRow("lower-case key") << "content-length: 1048576" << 1048576u;
    QTest::newRow("largest unsigned 32-bit") << "Content-Length: 4294967295" << 4294967295u;
    // One more than the largest uint, 4294967295, so it no longer fits.
    QTest::newRow("beyond 32 bits") << "Content-Length: 4294967296" << 0u;
    QTest::newRow("not a number") << "Content-Length: five" << 0u;
    // The value must be a number as a whole; the leading 5 is not taken.
    QTest::newRow("trailing garbage") << "Content-Length: 5x" << 0u;
    // Gives 0 and does not wrap round to 4294967295.
    QTest::newRow("negative") << "Content-Length: -1" << 0u;
    QTest::newRow("hexadecimal") << "Content-Length: 0x10" << 0u;
    QTest::newRow("absent") << "Host: kiosk" << 0u;
}

void TestQHttpHeader::contentLength()
{
    QFETCH(QString, line);
    const QHttpRequestHeader header("POST / HTTP/1.1\r\n" + line + "\r\n\r\n");

    QTEST(header.contentLength(), "length");
}

// The type is what stands before the first semicolon, trimmed: "text/html ; charset=utf-8" gives
// "text/html". With nothing before the semicolon the result is empty, as for an absent header.
void TestQHttpHeader::contentType_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("type");

    QTest::newRow("plain") << "Content-Type: text/html"
                           << "text/html";
    QTest::newRow("parameter after white space") << "Content-Type: text/html ; charset=utf-8"
                                                 << "text/html";
    QTest::newRow("multipart boundary") << "content-type: multipart/form-data;boundary=xYz"
                                        << "multipart/form-data";
    QTest::newRow("empty before the semicolon") << "Content-Type: ; x=1"
                                                << "";
    QTest::newRow("absent") << "Host: kiosk"
                            << "";
}

void TestQHttpHeader::contentType()
{
    QFETCH(QString, line);
    const QHttpRequestHeader header("POST / HTTP/1.1\r\n" + line + "\r\n\r\n");

    QTEST(header.contentType(), "type");
}

void TestQHttpHeader::serialiseResponse_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<Pairs>("lines");
    QTest::addColumn<QString>("text");

    QTest::newRow("no header lines") << 204 << "No Content" << Pairs() << "HTTP/1.1 204 No Content\r\n\r\n";
    QTest::newRow("content length") << 200 << "OK" << pairs({{"content-length", "5"}})
                                    << "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n";
    QTest::newRow("lines in order")
        << 404 << "Not found: :/html/x" << pairs({{"content-length", "0"}, {"content-type", "text/html"}})
        << "HTTP/1.1 404 Not found: :/html/x\r\ncontent-length: 0\r\ncontent-type: text/html\r\n\r\n";
    // Text put together with chained QString::arg() calls would take %1 and %2 for places to fill;
    // the reason has to come out unchanged. The next row asks the same of the values.
    QTest::newRow("percent and digit in the reason")
        << 400 << "Bad %1 %2%" << Pairs() << "HTTP/1.1 400 Bad %1 %2%\r\n\r\n";
    QTest::newRow("percent and digit in a value")
        << 200 << "OK" << pairs({{"x-a", "%5"}, {"x-b", "%1"}}) << "HTTP/1.1 200 OK\r\nx-a: %5\r\nx-b: %1\r\n\r\n";
}

void TestQHttpHeader::serialiseResponse()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(Pairs, lines);

    // setValue() replaces an entry with an equal key, so a row can list a key just once; the lines
    // appear in the order they were set.
    QHttpResponseHeader header(code, reason, 1, 1);
    for (const auto& line : lines)
        header.setValue(line.first, line.second);

    QVERIFY(header.isValid());
    QCOMPARE(header.statusCode(), code);
    QCOMPARE(header.reasonPhrase(), reason);
    QTEST(header.toString(), "text");
}

void TestQHttpHeader::serialiseRequest_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("serialised");

    // Writing does not return the original bytes: runs of spaces shrink to one, bare line feeds
    // become CRLF, and each pair is written as "key: value".
    QTest::newRow("lines normalised")
        << "POST  /rova/2.3/api/orders HTTP/1.1\nHost :kiosk\nContent-Length:  7\n\n"
        << "POST /rova/2.3/api/orders HTTP/1.1\r\nHost: kiosk\r\nContent-Length: 7\r\n\r\n";
    QTest::newRow("percent and digit in the path") << "GET /%31%2 HTTP/1.0\r\nX: %3\r\n\r\n"
                                                   << "GET /%31%2 HTTP/1.0\r\nX: %3\r\n\r\n";
    // The Host line is missing from the text, though values() still holds the pairs read before a
    // broken line, as parseRequest() shows.
    QTest::newRow("invalid header keeps the request line only") << "GET / HTTP/1.1\r\nHost: kiosk\r\nno colon\r\n\r\n"
                                                                << "GET / HTTP/1.1\r\n\r\n";
}

void TestQHttpHeader::serialiseRequest()
{
    QFETCH(QString, text);

    QTEST(QHttpRequestHeader(text).toString(), "serialised");
}

// The .moc include below is needed because the Q_OBJECT class is declared in a source file and not
// in a header.
VELA_TEST_MAIN(TestQHttpHeader)
#include "tst_qhttpheader.moc"
