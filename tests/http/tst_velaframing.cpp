// How the server cuts a connection's bytes into requests and keeps its answers in order.
#include "EchoDispatcher.h"
#include "LogCapture.h"
#include "QHttpRequestHeader.h"
#include "VelaTestFiles.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaWebserver.h"

#include <QFutureInterface>
#include <QPointer>

#include <memory>

namespace {

using Client = VelaTestHttpClient;

// Echoes like EchoDispatcher, but answers paths below "/api/slow" only when released, as the API
// answers work done on its worker pool.
class DelayedDispatcher : public EchoDispatcher
{
public:
    // The base class handles every request first, so slow ones are recorded in requests at once
    // and only their answer is held. The caller gets a future that has started but not finished.
    // There is one place for a held answer, so only one slow request may be open at a time.
    QFuture<QByteArray> dispatch(const VelaApiRequest& request) override
    {
        const QFuture<QByteArray> echo = EchoDispatcher::dispatch(request);
        if (!request.header.path().startsWith("/api/slow"))
            return echo;
        m_held.reportStarted();
        m_heldAnswer = echo.result();
        return m_held.future();
    }

    // Needs a slow request dispatched before. The result is reported ahead of the finish, so that
    // whoever waits for the finish finds it there.
    void release()
    {
        m_held.reportResult(m_heldAnswer);
        m_held.reportFinished();
    }

private:
    QFutureInterface<QByteArray> m_held;
    QByteArray m_heldAnswer;
};

} // namespace

class TestVelaFraming : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void framing_data();
    void framing();
    void incompleteHeadLoggedOnce();
    void headAnswersCarryNoBody_data();
    void headAnswersCarryNoBody();
    void answersKeepTheOrderOfRequests();

private:
    std::unique_ptr<VelaWebserver> m_server;
    // Becomes null by itself when the dispatcher is destroyed, so it cannot dangle after the
    // server is gone.
    QPointer<DelayedDispatcher> m_dispatcher;
    // Qt Test runs all tests on one object, so this client is reused: init() connects it and
    // cleanup() disconnects it.
    Client m_client;
};

void TestVelaFraming::init()
{
    m_dispatcher = new DelayedDispatcher;
    m_server = std::make_unique<VelaWebserver>(0, true, m_dispatcher.data());
    QVERIFY(m_client.connectToServer(m_server->serverPort()));
}

void TestVelaFraming::cleanup()
{
    m_client.disconnectFromServer();
    m_server.reset();
}

void TestVelaFraming::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    // One entry for each answer in order, interim answers such as 100 included.
    QTest::addColumn<QList<int>>("statuses");
    // What the dispatcher was handed, "path body" each.
    QTest::addColumn<QStringList>("dispatched");
    QTest::addColumn<bool>("closed");

    QTest::newRow("three pipelined requests in one write")
        << QByteArray("GET /api/a HTTP/1.1\r\n\r\nGET /api/b HTTP/1.1\r\n\r\nGET /api/c HTTP/1.1\r\n\r\n")
        << QList<int>{200, 200, 200} << QStringList{"/api/a ", "/api/b ", "/api/c "} << false;
    QTest::newRow("chunked body, then the next request")
        << QByteArray("POST /api/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n0\r\n\r\n"
                      "GET /api/b HTTP/1.1\r\n\r\n")
        << QList<int>{200, 200} << QStringList{"/api/a wiki", "/api/b "} << false;
    // Taking the length as 0 would leave "hello" as the start of a next request, taking it as 5
    // would make it the body. The request is refused instead of choosing.
    QTest::newRow("lengths 0 and 5") << QByteArray(
        "POST /api/a HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nhello")
                                     << QList<int>{400} << QStringList() << true;
    // The five bytes "0\r\n\r\n" end the body by either rule, so a server that picked one would go
    // on to the second request. The empty dispatched list shows that neither was handed over.
    QTest::newRow("length and chunked smuggling a request")
        << QByteArray("POST /api/a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "0\r\n\r\nGET /api/smuggled HTTP/1.1\r\n\r\n")
        << QList<int>{400} << QStringList() << true;
    QTest::newRow("a coding other than chunked")
        << QByteArray("POST /api/a HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nxyz") << QList<int>{400} << QStringList()
        << true;
    // After the two bytes "ab" a line end is due, but "c" comes. The place where the next request
    // starts is then unknown, so the GET must not be dispatched.
    QTest::newRow("a chunk that breaks its framing")
        << QByteArray("POST /api/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcGET /api/b HTTP/1.1\r\n\r\n")
        << QList<int>{400} << QStringList() << true;
    // The body comes in the same write without waiting, and the interim 100 is still expected
    // before the 200.
    QTest::newRow("a client waiting to be told to go on")
        << QByteArray("POST /api/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nok")
        << QList<int>{100, 200} << QStringList{"/api/a ok"} << false;
    QTest::newRow("the client asks to close") << QByteArray("GET /api/a HTTP/1.1\r\nConnection: close\r\n\r\n")
                                              << QList<int>{200} << QStringList{"/api/a "} << true;
}

void TestVelaFraming::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, dispatched);
    QFETCH(bool, closed);

    QVERIFY(m_client.sendRaw(stream));

    for (int status : statuses)
        QCOMPARE(m_client.readResponse().statusCode, status);
    // Compared after the answers are read, when the dispatcher has seen the requests behind them,
    // and before the extra request below adds its own entry.
    QStringList handed;
    for (const EchoDispatcher::Request& request : qAsConst(m_dispatcher->requests))
        handed << request.path + ' ' + QString::fromUtf8(request.body);
    QCOMPARE(handed, dispatched);
    // On a closed connection nothing may follow the listed answers. On an open one a further
    // request must work, which shows that no leftover bytes upset the framing.
    if (closed) {
        QVERIFY(m_client.waitForDisconnected());
        QVERIFY(m_client.pending().isEmpty());
    } else {
        QCOMPARE(m_client.get("/api/later").statusCode, 200);
    }
}

// A head trickled in small pieces logs one short line, not the buffer at every piece.
void TestVelaFraming::incompleteHeadLoggedOnce()
{
    LogCapture log;
    // The head has 633 bytes and goes out as 300, 100, 100, 100 and 33. It ends in a single line
    // end, so it stays incomplete until the blank line is sent after the loop.
    const QByteArray head = "GET /api/long HTTP/1.1\r\nX-Pad: " + QByteArray(600, 'p') + "\r\n";
    // The first piece is longer than what is logged of it.
    for (int from = 0, piece = 300; from < head.size(); from += piece, piece = 100) {
        QVERIFY(m_client.sendRaw(head.mid(from, piece)));
        QTRY_COMPARE(log.count(QtDebugMsg, "Header incomplete: "), 1);
    }
    QVERIFY(m_client.sendRaw("\r\n"));
    QCOMPARE(m_client.readResponse().statusCode, 200);

    QCOMPARE(log.count(QtDebugMsg, "Header incomplete: "), 1);
    // Its size, not its bytes: a head may carry a session.
    QVERIFY(log.contains(QtDebugMsg, "Header incomplete: 300 bytes"));
}

void TestVelaFraming::headAnswersCarryNoBody_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("API path") << QByteArray("/api/x") << 200;
    QTest::newRow("static file") << QByteArray("/index.html") << 200;
    QTest::newRow("missing file") << QByteArray("/nothing.html") << 404;
}

// The next answer on the connection starts right after the head: no body bytes came between.
void TestVelaFraming::headAnswersCarryNoBody()
{
    QFETCH(QByteArray, path);

    const Client::Response head = m_client.request("HEAD", path);
    QTEST(head.statusCode, "status");
    // The length announced is not zero, so there was a body to leave out.
    QVERIFY(head.header("content-length").toInt() > 0);

    const Client::Response next = m_client.get("/");
    QCOMPARE(next.statusCode, 200);
    QCOMPARE(next.body, readTestFile(":/html/index.html"));
}

// A slow answer holds back the later answers of its own connection, never those of another.
void TestVelaFraming::answersKeepTheOrderOfRequests()
{
    // Both requests go out in one write, so the fast one is waiting behind the slow one while the
    // other client is served.
    QVERIFY(m_client.sendRaw("GET /api/slow HTTP/1.1\r\n\r\nGET /api/fast HTTP/1.1\r\n\r\n"));
    Client other;
    QVERIFY(other.connectToServer(m_server->serverPort()));

    QCOMPARE(other.get("/api/other").statusCode, 200);
    // The other client's completed exchange gave the server time to send the fast answer too
    // early; nothing may have arrived here.
    QVERIFY(m_client.pending().isEmpty());

    m_dispatcher->release();
    QCOMPARE(m_client.readResponse().body, EchoDispatcher::answerFor("GET", "/api/slow", 0));
    QCOMPARE(m_client.readResponse().body, EchoDispatcher::answerFor("GET", "/api/fast", 0));
}

VELA_TEST_MAIN(TestVelaFraming)
#include "tst_velaframing.moc"
