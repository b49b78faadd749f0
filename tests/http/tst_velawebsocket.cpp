/*
 * Drives the server side of HTTP connections over real sockets: requests cut into pieces or sent
 * back to back, static pages, size limits, time limits and socket errors. For each test function
 * and data row, init() builds a new server, dispatcher and connected client, and cleanup() takes
 * them down. Requests under /api/ reach the echoing dispatcher, which records them, so its list
 * shows whether a request got through and with what body. Other paths are answered from the page
 * files. Time limits live in settings shared by the sockets, so tests that shorten them rely on
 * cleanup() to restore the defaults.
 */
#include "EchoDispatcher.h"
#include "LogCapture.h"
#include "VelaHttpLimits.h"
#include "VelaSettings.h"
#include "VelaStaticFiles.h"
#include "VelaTestFiles.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaWebserver.h"
#include "VelaWebsocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include <memory>

namespace {

using Client = VelaTestHttpClient;

// Heads are compared as whole byte strings, so the order, the lower-case names and the absence of
// further headers are part of what is tested.
QByteArray okHead(int length, const QByteArray& type)
{
    return "HTTP/1.1 200 OK\r\ncontent-length: " + QByteArray::number(length) + "\r\ncontent-type: " + type
        + "\r\n\r\n";
}

// Has no Connection header: after such an error the connection stays open for the next request.
QByteArray errorHead(const QByteArray& statusLine, int length)
{
    return "HTTP/1.1 " + statusLine + "\r\ncontent-length: " + QByteArray::number(length)
        + "\r\ncontent-type: text/html\r\n\r\n";
}

// The head of a refusal after which the connection closes: it says so.
QByteArray closingHead(const QByteArray& statusLine, int length)
{
    return "HTTP/1.1 " + statusLine + "\r\nConnection: close\r\ncontent-length: " + QByteArray::number(length)
        + "\r\ncontent-type: text/html\r\n\r\n";
}

// A GET whose head, padded with one header line, is exactly size bytes long.
QByteArray headOfSize(int size)
{
    const QByteArray start = "GET /index.html HTTP/1.1\r\nX-Pad: ";
    const QByteArray end = "\r\n\r\n";
    // The fixed parts take 33 and 4 bytes, the closing blank line included, so a size of 100 gives
    // 63 padding bytes. A size below 37 cannot be met.
    return start + QByteArray(size - start.size() - end.size(), 'p') + end;
}

} // namespace

class TestVelaWebsocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void headerArrivingInPieces();
    void bodyArrivingLate();
    void pipelinedRequests_data();
    void pipelinedRequests();
    void answerLargerThanTheSocketTakesKeepsItsPlace();
    void chunkedBodyIsDecoded();
    void staticFiles_data();
    void staticFiles();
    void mimeTypes_data();
    void mimeTypes();
    void otherMethodsForbidden_data();
    void otherMethodsForbidden();
    void limits_data();
    void limits();
    void largestHeadAndBodyAccepted();
    void stalledRequestTimesOut();
    void idleConnectionCloses();
    void idleLimitRunsFromTheLastAnswer();
    void socketErrorsLogged();

private:
    // Directory under the test home that is set as the queue path; it holds the one order folder.
    QString m_queue;
    // Name of the order folder, without a path; the static file rows build their URLs from it.
    QString m_order;
    std::unique_ptr<VelaWebserver> m_server;
    // The server owns the dispatcher, so this pointer only observes it and turns null when the
    // server is deleted.
    QPointer<EchoDispatcher> m_dispatcher;
    // Reused by the tests, but connected anew by init().
    Client m_client;
};

// Creates files that really exist in the queue. A 404 for one of them therefore shows that the
// server does not serve the directory, not merely that the file is absent.
void TestVelaWebsocket::initTestCase()
{
    m_queue = velaTestHome() + "/queue";
    m_order = "0f8fad5b-d9cb-469f-a165-70867728950e.done";
    QVERIFY(QDir().mkpath(m_queue + '/' + m_order));
    VelaSettings::instance()->setQueuePath(m_queue);
    for (const QString& name : QStringList{"photo.jpeg", "photo.png", "photo.gif", "PHOTO.JPG", "order.json"}) {
        QFile file(m_queue + '/' + m_order + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8() + " content");
    }
    // Lies one level above the queue, where the path /queue/../secret.txt would lead if its parent
    // segment were followed.
    QFile secret(velaTestHome() + "/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("outside the queue");
}

// Runs before each data row too, so requests recorded for one row cannot be counted in the next.
void TestVelaWebsocket::init()
{
    m_dispatcher = new EchoDispatcher;
    m_server = std::make_unique<VelaWebserver>(0, true, m_dispatcher.data());
    QVERIFY(m_server->isListening());
    QVERIFY(m_client.connectToServer(m_server->serverPort()));
}

void TestVelaWebsocket::cleanup()
{
    m_client.disconnectFromServer();
    m_server.reset();
    // The timing is shared static state; without this reset, later tests would run with limits of
    // 100 or 200 ms.
    VelaWebsocket::timing() = VelaWebsocket::Timing();
}

void TestVelaWebsocket::headerArrivingInPieces()
{
    LogCapture log;
    const QByteArray pieces[] = {"GET /index.h", "tml HTTP/1.1\r\nHost: localhost\r\n", "\r\n"};

    for (int i = 0; i < 2; ++i) {
        QVERIFY(m_client.sendRaw(pieces[i]));
        // Only the first incomplete piece is logged, so both rounds look for the same message with
        // the 12 bytes of "GET /index.h". The count at the end confirms that the second piece
        // added none.
        QTRY_VERIFY(log.contains(QtDebugMsg, "Header incomplete: " + QString::number(qstrlen(pieces[0])) + " bytes"));
    }
    // Nothing may be answered before the blank line that ends the head has been sent.
    QVERIFY(m_client.pending().isEmpty());
    QVERIFY(m_client.sendRaw(pieces[2]));

    const Client::Response response = m_client.readResponse();
    QVERIFY(response.complete);
    const QByteArray page = readTestFile(":/html/index.html");
    QCOMPARE(response.head, okHead(page.size(), "text/html"));
    QCOMPARE(response.body, page);
    QCOMPARE(log.count(QtDebugMsg, "Header incomplete"), 1);
}

void TestVelaWebsocket::bodyArrivingLate()
{
    LogCapture log;
    // The body comes as 3, 4 and 3 bytes, so the log shows 3/10 and then 7/10. Waiting for each
    // message makes sure the server has read one part before the next is sent.
    QVERIFY(m_client.sendRaw("POST /api/late HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    QTRY_VERIFY(log.contains(QtDebugMsg, "Need more body data... 3/10"));
    QVERIFY(m_client.sendRaw("defg"));
    QTRY_VERIFY(log.contains(QtDebugMsg, "Need more body data... 7/10"));
    // An incomplete body must not reach the dispatcher; the request is passed on once, when the
    // tenth byte is there.
    QVERIFY(m_dispatcher->requests.isEmpty());
    QVERIFY(m_client.sendRaw("hij"));

    const Client::Response response = m_client.readResponse();
    QVERIFY(response.complete);
    QCOMPARE(response.body, EchoDispatcher::answerFor("POST", "/api/late", 10));
    QCOMPARE(m_dispatcher->requests.size(), 1);
    QCOMPARE(m_dispatcher->requests.first().body, QByteArray("abcdefghij"));
}

void TestVelaWebsocket::pipelinedRequests_data()
{
    // Cuts are ascending byte offsets into the whole stream of three requests, not lengths of
    // pieces.
    QTest::addColumn<QList<int>>("cuts");

    // Must match the first request in pipelinedRequests(), because the cuts are counted from its
    // size of 52 bytes.
    const QByteArray first = "POST /api/first HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    QTest::newRow("all in one write") << QList<int>();
    // Cuts at 59, so the first write ends with "GET /in" of the second request, which has to be
    // kept until the rest arrives.
    QTest::newRow("next head split") << QList<int>{first.size() + 7};
    QTest::newRow("cut right after a body") << QList<int>{first.size()};
    // Cuts at 50 and 112. The first leaves "lo" of the first body for the next write; the second
    // falls within the content-length header of the third request.
    QTest::newRow("bodies split") << QList<int>{first.size() - 2, first.size() + 60};
}

// Three requests sent back to back: each is answered, in order, with its own body only.
void TestVelaWebsocket::pipelinedRequests()
{
    QFETCH(QList<int>, cuts);
    const QByteArray stream = "POST /api/first HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
                              "GET /index.html HTTP/1.1\r\n\r\n"
                              "POST /api/third HTTP/1.1\r\ncontent-length: 3\r\n\r\nxyz";
    int from = 0;
    // The stream's end is added as the last cut so that the tail is sent too. With no cuts, this
    // gives a single write of the whole stream.
    for (int cut : cuts + QList<int>{stream.size()}) {
        QVERIFY(m_client.sendRaw(stream.mid(from, cut - from)));
        from = cut;
    }

    const Client::Response first = m_client.readResponse();
    const Client::Response second = m_client.readResponse();
    const Client::Response third = m_client.readResponse();
    QCOMPARE(first.body, EchoDispatcher::answerFor("POST", "/api/first", 5));
    QCOMPARE(second.body, readTestFile(":/html/index.html"));
    QCOMPARE(third.body, EchoDispatcher::answerFor("POST", "/api/third", 3));
    // Two and not three, since the page request in the middle is answered without the dispatcher.
    QCOMPARE(m_dispatcher->requests.size(), 2);
    QCOMPARE(m_dispatcher->requests.at(0).body, QByteArray("hello"));
    QCOMPARE(m_dispatcher->requests.at(1).body, QByteArray("xyz"));
    QVERIFY(m_client.isConnected());
}

// The kernel takes part of a large answer at once; the rest, and the answers after it, follow in
// order.
void TestVelaWebsocket::answerLargerThanTheSocketTakesKeepsItsPlace()
{
    // 24 MiB, filled with a repeating alphabet rather than one value, so that bytes in the wrong
    // place show up in the comparison.
    QByteArray large(24 * 1024 * 1024, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 26);
    m_dispatcher->largeAnswer = large;

    const QByteArray get = "GET /api/large HTTP/1.1\r\n\r\n";
    // The short answer is ready while the first large one is still being sent. It must neither
    // overtake that one nor land in the middle of it, and the third must wait in turn.
    QVERIFY(m_client.sendRaw(get + "POST /api/after HTTP/1.1\r\nContent-Length: 2\r\n\r\nok" + get));
    const Client::Response first = m_client.readResponse();
    const Client::Response second = m_client.readResponse();
    const Client::Response third = m_client.readResponse();
    m_dispatcher->largeAnswer.clear();
    QVERIFY(first.complete && second.complete && third.complete);
    QVERIFY(first.body == large);
    QCOMPARE(second.body, EchoDispatcher::answerFor("POST", "/api/after", 2));
    QVERIFY(third.body == large);
}

void TestVelaWebsocket::chunkedBodyIsDecoded()
{
    // One chunk of 5 bytes, then the chunk of size 0 and the blank line that end the body. The
    // dispatcher must see only the five data bytes, without sizes or line ends.
    const QByteArray chunked = "5\r\nhello\r\n0\r\n\r\n";
    QVERIFY(m_client.sendRaw("POST /api/chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked));

    const Client::Response response = m_client.readResponse();
    QVERIFY(response.complete);
    QCOMPARE(m_dispatcher->requests.size(), 1);
    QCOMPARE(m_dispatcher->requests.first().body, QByteArray("hello"));
}

void TestVelaWebsocket::staticFiles_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("expectedHead");
    QTest::addColumn<QByteArray>("expectedBody");

    // The expected pages come from the same resources the server reads, so editing a page does not
    // break these rows.
    const QByteArray index = readTestFile(":/html/index.html");
    const QByteArray notFound = readTestFile(":/html/error/error_404.html");
    // initTestCase() has run before the data functions, so the folder name is already set here.
    const QByteArray order = "/queue/" + m_order.toUtf8() + '/';
    // The status line names no internal path.
    const auto missing = [&](const QByteArray&) { return errorHead("404 Not Found", notFound.size()); };

    QTest::newRow("root") << QByteArray("GET") << QByteArray("/") << okHead(index.size(), "text/html") << index;
    QTest::newRow("index") << QByteArray("GET") << QByteArray("/index.html") << okHead(index.size(), "text/html")
                           << index;
    // For HEAD, the announced length stays that of the page although the body is empty.
    QTest::newRow("HEAD root") << QByteArray("HEAD") << QByteArray("/") << okHead(index.size(), "text/html")
                               << QByteArray();
    QTest::newRow("error page as a file")
        << QByteArray("GET") << QByteArray("/error/error_404.html") << okHead(notFound.size(), "text/html") << notFound;
    QTest::newRow("missing resource") << QByteArray("GET") << QByteArray("/nothing.html")
                                      << missing(":/html/nothing.html") << notFound;
    QTest::newRow("HEAD of a missing resource")
        << QByteArray("HEAD") << QByteArray("/nothing.html") << missing(":/html/nothing.html") << QByteArray();
    // The query is not cut off, so a resource literally named index.html?x=1 is looked up and not
    // found.
    QTest::newRow("query is part of the name")
        << QByteArray("GET") << QByteArray("/index.html?x=1") << missing(":/html/index.html?x=1") << notFound;
    // The queue directory is no web root of the server, nor is any other resource of the bundle.
    QTest::newRow("queue file") << QByteArray("GET") << order + "photo.png" << missing(QByteArray()) << notFound;
    QTest::newRow("HEAD queue file") << QByteArray("HEAD") << order + "photo.png" << missing(QByteArray())
                                     << QByteArray();
    QTest::newRow("queue parent segment")
        << QByteArray("GET") << QByteArray("/queue/../secret.txt") << missing(QByteArray()) << notFound;
    QTest::newRow("another resource of the bundle")
        << QByteArray("GET") << QByteArray("/../templates/circle.svg") << missing(QByteArray()) << notFound;
    QTest::newRow("another resource, dot segment first")
        << QByteArray("GET") << QByteArray("/./../testprint/order.json") << missing(QByteArray()) << notFound;
    QTest::newRow("backslash") << QByteArray("GET") << QByteArray("/..\\templates\\circle.svg") << missing(QByteArray())
                               << notFound;
}

void TestVelaWebsocket::staticFiles()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);

    const Client::Response response = m_client.request(method, path);

    QVERIFY(response.complete);
    QTEST(response.head, "expectedHead");
    QTEST(response.body, "expectedBody");
    // Neither pages nor 404 answers may involve the dispatcher.
    QVERIFY(m_dispatcher->requests.isEmpty());
    // The connection stays usable: the answer carried exactly the bytes it announced.
    QCOMPARE(m_client.get("/").body, readTestFile(":/html/index.html"));
}

// The type depends on the name alone, so most of these files need not exist. The text after the
// last dot decides, in upper or lower case, and an unlisted ending gives application/octet-stream.
void TestVelaWebsocket::mimeTypes_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("type");

    QTest::newRow("html") << ":/html/index.html"
                          << "text/html";
    QTest::newRow("css") << ":/html/css/page.css"
                         << "text/css";
    QTest::newRow("txt") << "/q/a/readme.txt"
                         << "text/plain";
    QTest::newRow("png") << "a.png"
                         << "image/png";
    QTest::newRow("jpg") << "a.jpg"
                         << "image/jpeg";
    QTest::newRow("jpeg") << "a.jpeg"
                          << "image/jpeg";
    QTest::newRow("upper case") << "A.JPEG"
                                << "image/jpeg";
    QTest::newRow("heic") << "a.heic"
                          << "image/heif";
    QTest::newRow("heif") << "a.heif"
                          << "image/heif";
    QTest::newRow("ico") << "favicon.ico"
                         << "image/x-icon";
    QTest::newRow("svg") << ":/html/images/logo.svg"
                         << "image/svg+xml";
    QTest::newRow("js") << "lib/jquery.min.js"
                        << "application/javascript";
    QTest::newRow("json") << ":/html/rovaapi.json"
                          << "application/json";
    QTest::newRow("gif") << "a.gif"
                         << "application/octet-stream";
    QTest::newRow("ttf") << "font.ttf"
                         << "application/octet-stream";
    QTest::newRow("last dot counts") << "page.html.bak"
                                     << "application/octet-stream";
    // The last dot belongs to the folder, which leaves "png/file" as the ending, and that matches
    // no type.
    QTest::newRow("dot in a folder only") << "/q/x.png/file"
                                          << "application/octet-stream";
    // Without a dot, the whole name is taken as the ending.
    QTest::newRow("no dot") << "html"
                            << "text/html";
}

void TestVelaWebsocket::mimeTypes()
{
    QFETCH(QString, fileName);

    QTEST(VelaStaticFiles::mimeTypeFor(fileName), "type");
}

// Methods are matched with their case, so "get" is refused like an unknown one. Heads without a
// usable request line get the same 403 as a POST or PUT outside /api/.
void TestVelaWebsocket::otherMethodsForbidden_data()
{
    QTest::addColumn<QByteArray>("request");

    QTest::newRow("POST") << QByteArray("POST /index.html HTTP/1.1\r\nContent-Length: 2\r\n\r\nab");
    QTest::newRow("PUT") << QByteArray("PUT /x HTTP/1.1\r\n\r\n");
    QTest::newRow("lower-case get") << QByteArray("get / HTTP/1.1\r\n\r\n");
    QTest::newRow("no request line") << QByteArray("\r\n\r\n");
    QTest::newRow("not HTTP") << QByteArray("hello there\r\n\r\n");
}

void TestVelaWebsocket::otherMethodsForbidden()
{
    QFETCH(QByteArray, request);

    // A valid request follows the refused one in the same write. It must stay unanswered, because
    // the connection closes after the 403; leftover bytes would otherwise show up as pending
    // below.
    QVERIFY(m_client.sendRaw(request + "GET / HTTP/1.1\r\n\r\n"));

    const Client::Response response = m_client.readResponse();
    const QByteArray page = readTestFile(":/html/error/error_403.html");
    // Without this check, a page that could not be read would let an empty body pass as the
    // expected one.
    QVERIFY(!page.isEmpty());
    QCOMPARE(response.head, closingHead("403 Forbidden", page.size()));
    QCOMPARE(response.body, page);
    QVERIFY(m_client.waitForDisconnected());
    QVERIFY(m_client.pending().isEmpty());
}

void TestVelaWebsocket::limits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");

    const QByteArray headTooLarge = "431 Request Header Fields Too Large";
    const QByteArray bodyTooLarge = "413 Payload Too Large";
    // The blank line never comes, so the limit has to apply while the head is still being
    // collected. The 23 bytes before the padding put the total over it.
    QTest::newRow("head without end over the limit")
        << "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(VelaHttpLimits::maxHeadBytes, 'p') << headTooLarge;
    QTest::newRow("head one byte over the limit") << headOfSize(VelaHttpLimits::maxHeadBytes + 1) << headTooLarge;
    // Only the head is sent: the announced length alone must bring the refusal, before any body is
    // received.
    QTest::newRow("body one byte over the limit") << "POST /api/x HTTP/1.1\r\nContent-Length: "
            + QByteArray::number(VelaHttpLimits::maxBodyBytes + 1)
            + "\r\n\r\n" << bodyTooLarge;
    // This is 2^32 + 1, which would shrink to 1 if the length were held in 32 bits, and the body
    // would then pass as tiny.
    QTest::newRow("body over 4 GiB") << QByteArray("POST /api/x HTTP/1.1\r\nContent-Length: 4294967297\r\n\r\n")
                                     << bodyTooLarge;
    // Thirty digits do not fit into 64 bits either. A number that cannot be converted must count
    // as too large, not as a length of 0.
    QTest::newRow("body beyond any counter")
        << QByteArray("POST /api/x HTTP/1.1\r\nContent-Length: 123456789012345678901234567890\r\n\r\n") << bodyTooLarge;
}

// Answered with the code as plain text (the bundle has no page for it), then closed.
void TestVelaWebsocket::limits()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    LogCapture log;

    QVERIFY(m_client.sendRaw(request));

    const Client::Response response = m_client.readResponse();
    // Splits the status line after its three-digit code: "413 Payload Too Large" gives "Error 413:
    // Payload Too Large", a body of 28 bytes.
    const QByteArray code = statusLine.left(3);
    const QByteArray text = "Error " + code + ": " + statusLine.mid(4);
    QCOMPARE(response.head, closingHead(statusLine, text.size()));
    QCOMPARE(response.body, text);
    QVERIFY(m_client.waitForDisconnected());
    QVERIFY(m_dispatcher->requests.isEmpty());
    QVERIFY(log.contains(QtDebugMsg,
                         "Serving error page ':/html/error/error_" + code + ".html' (Content-Type: 'text/html', "
                             + QString::number(text.size()) + " bytes) .."));
    // The refusal is to be warned about once, even if more of the request arrives after it.
    QCOMPARE(log.count(QtWarningMsg, statusLine.mid(4)), 1);
}

// Counterpart to limits(): sizes exactly at the limits must pass, so the limits are inclusive.
void TestVelaWebsocket::largestHeadAndBodyAccepted()
{
    const QByteArray head = headOfSize(VelaHttpLimits::maxHeadBytes);
    // The comma operator sends first and then reads. The result of the sending is dropped; a
    // failure there shows up as a wrong status code.
    const Client::Response index = (m_client.sendRaw(head), m_client.readResponse());
    QCOMPARE(index.statusCode, 200);

    const QByteArray body(int(VelaHttpLimits::maxBodyBytes), 'b');
    const Client::Response echo = m_client.post("/api/big", body);
    QCOMPARE(echo.body, EchoDispatcher::answerFor("POST", "/api/big", body.size()));
    QVERIFY(m_client.isConnected());
}

void TestVelaWebsocket::stalledRequestTimesOut()
{
    // Set before this test's own client connects; m_client was already connected by init() under
    // the default limits.
    VelaWebsocket::timing().bodyStallMs = 100;
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));

    // Promises 10 bytes, sends 3 and falls silent, so the 100 ms limit for a stalled body runs out
    // and brings a 408.
    QVERIFY(client.sendRaw("POST /api/slow HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));

    const Client::Response response = client.readResponse();
    const QByteArray text = "Error 408: Request Timeout";
    QCOMPARE(response.head, closingHead("408 Request Timeout", text.size()));
    QCOMPARE(response.body, text);
    QVERIFY(client.waitForDisconnected());
    QVERIFY(m_dispatcher->requests.isEmpty());
}

void TestVelaWebsocket::idleConnectionCloses()
{
    VelaWebsocket::timing().idleMs = 100;
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));
    QCOMPARE(client.get("/").statusCode, 200);

    QVERIFY(client.waitForDisconnected());
    // An idle connection is closed without a word: unlike the stalled request, there is no request
    // left that a 408 could answer.
    QVERIFY(client.pending().isEmpty());
}

// A connection kept busy for longer than its idle limit stays open; once it rests, the limit runs
// from its last answer.
void TestVelaWebsocket::idleLimitRunsFromTheLastAnswer()
{
    // With 200 ms, the loop below keeps the connection busy for at least 600 ms, so a limit
    // counted from the connect would cut it off midway.
    VelaWebsocket::timing().idleMs = 200;
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));
    QElapsedTimer busy;
    busy.start();
    // Started before each request: the answer, from which the limit runs, comes later still, and
    // the client may take its time to read it on a loaded machine.
    QElapsedTimer resting;
    while (busy.elapsed() < 3 * VelaWebsocket::timing().idleMs) {
        resting.start();
        QCOMPARE(client.get("/").statusCode, 200);
    }

    QVERIFY(client.waitForDisconnected());
    // At least 190 ms must have passed since the last request began; the 10 ms are leeway for a
    // timer that fires slightly early.
    QVERIFY2(resting.elapsed() >= VelaWebsocket::timing().idleMs - 10, qPrintable(QString::number(resting.elapsed())));
}

void TestVelaWebsocket::socketErrorsLogged()
{
    // The client may be connected before the server has accepted it, so wait until the server-side
    // socket exists.
    QTRY_COMPARE(m_server->connectionCount(), 1);
    VelaWebsocket* socket = m_server->findChild<VelaWebsocket*>();
    QVERIFY(socket);
    // Copied now, because the socket is gone by the end of the test.
    const QString name = socket->objectName();
    QVERIFY(name.startsWith("VelaWebsocket"));
    LogCapture log;

    // Called by name through the meta-object. Socket and test share a thread, so the call runs at
    // once and its message can be checked on the next line. SocketTimeoutError has the value 5.
    QMetaObject::invokeMethod(socket, "error",
                              Q_ARG(QAbstractSocket::SocketError, QAbstractSocket::SocketTimeoutError));
    QVERIFY(log.contains(QtWarningMsg, name + "::error(5)"));

    m_client.disconnectFromServer();
    QTRY_COMPARE(m_server->connectionCount(), 0);
    // Still one: an ordinary disconnect by the client must not be logged as an error.
    QCOMPARE(log.count(QtWarningMsg, "::error("), 1);
}

VELA_TEST_MAIN(TestVelaWebsocket)
#include "tst_velawebsocket.moc"
