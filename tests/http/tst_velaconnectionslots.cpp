// Slow, idle and greedy clients against the server's slots, time limits and memory budget.
#include "EchoDispatcher.h"
#include "LogCapture.h"
#include "VelaHttpLimits.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaTestTrickle.h"
#include "VelaWebserver.h"
#include "VelaWebsocket.h"

#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Client = VelaTestHttpClient;
using Clients = std::vector<std::unique_ptr<Client>>;

QHostAddress loopback(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// The address is set before the caller connects, because a socket's source address is fixed once
// the connection exists.
std::unique_ptr<Client> clientFrom(const QHostAddress& address)
{
    auto client = std::make_unique<Client>();
    client->setLocalAddress(address);
    return client;
}

// Connects count clients, maxConnectionsPerAddress from each of the addresses 127.0.0.10 on, one
// after the other so that the server takes them in order. Each waits for its own connection and
// no longer: the first ones must not have been idle for long when the last one is in.
bool fill(VelaWebserver& server, Clients& clients, int count)
{
    for (int i = 0; i < count; ++i) {
        clients.push_back(clientFrom(loopback(10 + i / VelaHttpLimits::maxConnectionsPerAddress)));
        // The spy must exist before connecting starts, or a quick connected signal could pass
        // unseen and the wait would run into its timeout.
        QSignalSpy connected(clients.back()->socket(), &QTcpSocket::connected);
        clients.back()->startConnecting(server.serverPort());
        if (!connected.wait(Client::defaultTimeoutMsec))
            return false;
    }
    // A client can be connected before the server has accepted it, so the server's own count is
    // awaited too. It must equal count exactly, which needs a server without earlier connections.
    return QTest::qWaitFor([&] { return server.connectionCount() == count; }, Client::defaultTimeoutMsec);
}

// A client is turned away when the server accepts its connection and closes it at once.
bool turnedAway(Client& client, quint16 port)
{
    // A failed connect counts as well; only a client that did connect is watched for the close.
    return !client.connectToServer(port) || client.waitForDisconnected();
}

// The server's end of client's connection.
VelaWebsocket* serverSide(VelaWebserver& server, Client& client)
{
    // Port and address are compared together, because clients bound to different loopback
    // addresses may have the same local port. The result is null when no connection matches.
    for (VelaWebsocket* socket : server.findChildren<VelaWebsocket*>()) {
        if (socket->peerPort() == client.socket()->localPort() && socket->peer() == client.socket()->localAddress())
            return socket;
    }
    return nullptr;
}

// Whether the server has taken what client sent: its connection is no longer idle.
bool taken(VelaWebserver& server, Client& client)
{
    // Looked up anew at each call, since QTRY_VERIFY repeats the question while the event loop
    // runs and the connection may go meanwhile; a missing one counts as not taken.
    const VelaWebsocket* socket = serverSide(server, client);
    return socket && socket->stage() != VelaWebsocket::Stage::Idle;
}

bool answersIndex(Client& client)
{
    const Client::Response response = client.get("/index.html");
    return response.complete && response.statusCode == 200;
}

} // namespace

// What one client sends after the slots are filled.
struct Send
{
    // Index into the filled clients, which is also their order of connecting: 0 is the oldest
    // connection.
    int client;
    QByteArray bytes;
    // The bytes complete a request, whose answer the client reads.
    bool completes = false;
};
using Sends = QList<Send>;

// Test columns travel through QVariant, so both types have to be known to the meta-type system
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(std::function<void(VelaWebsocket::Timing&)>)
Q_DECLARE_METATYPE(Sends)

class TestVelaConnectionSlots : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addressCapMakesRoomAmongItsOwn();
    void addressCapWhileAllOfItAreAnswered();
    void makingRoom_data();
    void makingRoom();
    void noRoomWhileAllAreAnswered();
    void timeLimits_data();
    void timeLimits();
    void headTimeLimitIsTheShortest();
    void bodyMakingProgressIsNotCutOff();
    void memoryBudget();
    void chunkedBodyBeyondTheBudget();

private:
    EchoDispatcher* echo() const;

    std::unique_ptr<VelaWebserver> m_server;
};

// Each test gets its own server, so connection counts start at zero, as fill() expects, and a
// memory budget set by one test does not reach the next.
void TestVelaConnectionSlots::init()
{
    m_server = std::make_unique<VelaWebserver>(0, true, new EchoDispatcher);
    QVERIFY(m_server->isListening());
}

void TestVelaConnectionSlots::cleanup()
{
    m_server.reset();
    // timing() hands out state that is not tied to m_server, so a limit shortened by one test
    // would stay in force for the next. Qt Test calls cleanup() after a failed test too.
    VelaWebsocket::timing() = VelaWebsocket::Timing();
}

// The cast is unchecked and relies on init() having given the server an EchoDispatcher.
EchoDispatcher* TestVelaConnectionSlots::echo() const
{
    return static_cast<EchoDispatcher*>(m_server->rovaServer());
}

// One local process holding all connections an address may have does not lock out another one
// on the same machine: the newcomer takes the place of the address's oldest idle connection.
void TestVelaConnectionSlots::addressCapMakesRoomAmongItsOwn()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnectionsPerAddress));
    // Starts after fill(), so that the lines counted below come from the newcomer's arrival.
    LogCapture log;

    auto newcomer = clientFrom(loopback(10));
    QVERIFY(newcomer->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*newcomer));
    // fill() connected the front client first, so it has been idle the longest and is the one to
    // go.
    QVERIFY(clients.front()->waitForDisconnected());
    QCOMPARE(log.count(QtDebugMsg,
                       QString("VelaWebserver: %1 connections from 127.0.0.10 open, closing ")
                           .arg(VelaHttpLimits::maxConnectionsPerAddress)),
             1);
    // One left and one came: the address is exactly at its limit again.
    QCOMPARE(m_server->connectionCount(loopback(10)), VelaHttpLimits::maxConnectionsPerAddress);

    auto other = clientFrom(loopback(11));
    QVERIFY(other->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*other));
    QVERIFY(answersIndex(*clients.back()));
}

// A connection waiting for its answer is not closed to make room, so the newcomer loses when every
// place of its address is in that state. The refusal must neither touch another address nor cost a
// waiting client its answer.
void TestVelaConnectionSlots::addressCapWhileAllOfItAreAnswered()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnectionsPerAddress));
    for (auto& client : clients)
        QVERIFY(client->sendRequest("GET", "/api/wait"));
    // All requests have to reach the dispatcher before the newcomer comes, since a connection
    // still idle at that moment could be closed in its favour.
    QTRY_COMPARE(echo()->heldCount(), VelaHttpLimits::maxConnectionsPerAddress);
    LogCapture log;

    auto greedy = clientFrom(loopback(10));
    QVERIFY(turnedAway(*greedy, m_server->serverPort()));
    QCOMPARE(log.count(QtWarningMsg,
                       QString("VelaWebserver: %1 connections from 127.0.0.10 open, all answering")
                           .arg(VelaHttpLimits::maxConnectionsPerAddress)),
             1);
    auto other = clientFrom(loopback(11));
    QVERIFY(other->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*other));

    echo()->releaseHeld();
    for (auto& client : clients)
        QCOMPARE(client->readResponse().body, EchoDispatcher::answerFor("GET", "/api/wait", 0));
}

// All slots taken, each client sends what the row says, in that order; then a newcomer comes.
void TestVelaConnectionSlots::makingRoom_data()
{
    QTest::addColumn<QByteArray>("everyone"); // what every client sends first
    QTest::addColumn<Sends>("sends");
    QTest::addColumn<int>("youngMs"); // 0: no connection is spared for being young
    QTest::addColumn<int>("closed");

    // This head lacks its blank line and so stays unfinished. The body request below declares 1000
    // bytes, which only the last row's client 5 delivers in full: 100 at first and 900 later.
    const QByteArray head = "GET /index.html HTTP/1.1\r\n";
    const QByteArray body = "POST /api/body HTTP/1.1\r\nContent-Length: 1000\r\n\r\n";
    QTest::newRow("a slow head before an older idle connection") << QByteArray() << Sends{{5, head}} << 0 << 5;
    // Client 3 has the older connection, but client 7 began its head earlier, and that decides.
    QTest::newRow("the oldest head first") << QByteArray() << Sends{{7, head}, {3, head}} << 0 << 7;
    // Client 0 is the oldest but has 2 of its 1000 bytes under way, so the oldest of the idle
    // ones, client 1, goes instead.
    QTest::newRow("an idle connection before a body") << QByteArray() << Sends{{0, body + "ab"}} << 0 << 1;
    QTest::newRow("the slowest body when all are bodies")
        << body + QByteArray(100, 'b') << Sends{{0, QByteArray(400, 'b')}} << 0 << 1;
    // Client 5 completes its body, is answered and becomes idle, but stays young for 1500 ms. The
    // choice therefore falls on client 1, whose body has got the least far.
    QTest::newRow("an old body before a young idle connection")
        << body + QByteArray(100, 'b') << Sends{{5, QByteArray(900, 'b'), true}} << 1500 << 1;
}

void TestVelaConnectionSlots::makingRoom()
{
    QFETCH(QByteArray, everyone);
    QFETCH(Sends, sends);
    QFETCH(int, youngMs);
    QFETCH(int, closed);
    VelaWebsocket::timing().youngMs = youngMs;
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnections));
    LogCapture log;
    // For client 1 the cut is at the blank line's position plus 5: four bytes for the line ends
    // and one of the body. All others send 100 body bytes.
    if (!everyone.isEmpty()) {
        // The second client sends the least: one byte of its body.
        for (size_t i = 0; i < clients.size(); ++i)
            QVERIFY(clients[i]->sendRaw(i == 1 ? everyone.left(everyone.indexOf("\r\n\r\n") + 5) : everyone));
        for (auto& client : clients)
            QTRY_VERIFY(taken(*m_server, *client));
    }
    // The list is taken once and holds plain pointers, which works as long as no connection closes
    // before the newcomer arrives. Waiting until none is young leaves only those that send below
    // to be spared for their age.
    const auto connections = m_server->findChildren<VelaWebsocket*>();
    QTRY_VERIFY(std::none_of(connections.begin(), connections.end(), [](auto* c) { return c->isYoung(); }));
    // Only this client sends meanwhile: the server's next debug line is about its bytes.
    for (const Send& send : qAsConst(sends)) {
        Client& client = *clients[size_t(send.client)];
        // taken() alone proves nothing in rows where everyone has already sent part of a body, so
        // a rise in the number of debug lines shows that these new bytes were read.
        const int lines = log.count(QtDebugMsg, QString());
        QVERIFY(client.sendRaw(send.bytes));
        // An answered connection is idle again and taken() would not hold, so here the answer
        // itself is the proof.
        if (send.completes)
            QCOMPARE(client.readResponse().statusCode, 200);
        else
            QTRY_VERIFY(taken(*m_server, client) && log.count(QtDebugMsg, QString()) > lines);
    }

    // An address that fill() has not used, provided it needs fewer than 90 of them, so the
    // newcomer meets the overall limit and not the one per address.
    auto newcomer = clientFrom(loopback(100));
    QVERIFY(newcomer->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*newcomer));
    QVERIFY(clients[size_t(closed)]->waitForDisconnected());
    QCOMPARE(log.count(QtDebugMsg, "to make room"), 1);
    QCOMPARE(m_server->connectionCount(), VelaHttpLimits::maxConnections);
    // Every client but the chosen one must still be connected; a failure names the index of the
    // one that was lost.
    for (size_t i = 0; i < clients.size(); ++i)
        QVERIFY2(i == size_t(closed) || clients[i]->isConnected(), qPrintable(QString::number(i)));
}

void TestVelaConnectionSlots::noRoomWhileAllAreAnswered()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnections));
    for (auto& client : clients)
        QVERIFY(client->sendRequest("GET", "/api/wait"));
    // As with the limit per address, each connection must be waiting for its answer before the
    // newcomer tries, or an idle one could make room.
    QTRY_COMPARE(echo()->heldCount(), VelaHttpLimits::maxConnections);
    LogCapture log;

    auto newcomer = clientFrom(loopback(100));
    QVERIFY(turnedAway(*newcomer, m_server->serverPort()));
    QCOMPARE(
        log.count(QtWarningMsg,
                  QString("VelaWebserver: %1 connections open, all answering").arg(VelaHttpLimits::maxConnections)),
        1);
    echo()->releaseHeld();
    QCOMPARE(clients.front()->readResponse().body, EchoDispatcher::answerFor("GET", "/api/wait", 0));
    QVERIFY(answersIndex(*clients.back()));
}

void TestVelaConnectionSlots::timeLimits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("trickled");
    QTest::addColumn<int>("status"); // 0: closed without an answer
    // Each row shortens only the limit it is about and leaves the others at their defaults. The
    // lambdas are wrapped explicitly because the type put into a row must be the column's type,
    // and a bare lambda has a type of its own.
    QTest::addColumn<std::function<void(VelaWebsocket::Timing&)>>("shorten");

    QTest::newRow("head that stops") << QByteArray("GET /index.html HTTP/1.1\r\nHost: k\r\n") << false << 408
                                     << std::function<void(VelaWebsocket::Timing&)>([](auto& t) { t.headMs = 100; });
    // Bytes keep coming here, so the row passes only if the head's limit is not extended by each
    // new byte.
    QTest::newRow("head trickled byte by byte")
        << QByteArray("GET /index.html HTTP/1.1\r\nHost: a host whose name is long enough to outlast the limit\r\n\r\n")
        << true << 408 << std::function<void(VelaWebsocket::Timing&)>([](auto& t) { t.headMs = 300; });
    // Only 3 of the 10 declared bytes arrive, so the head is complete and the body's stall limit
    // has to act.
    QTest::newRow("body that stops") << QByteArray("POST /api/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc") << false
                                     << 408 << std::function<void(VelaWebsocket::Timing&)>([](auto& t) {
                                            t.bodyStallMs = 100;
                                        });
    QTest::newRow("nothing at all") << QByteArray() << false << 0
                                    << std::function<void(VelaWebsocket::Timing&)>([](auto& t) { t.idleMs = 100; });
}

void TestVelaConnectionSlots::timeLimits()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, trickled);
    QFETCH(int, status);
    QFETCH(std::function<void(VelaWebsocket::Timing&)>, shorten);
    // Applied before the client connects, so that the short limit is in force from the
    // connection's first moment.
    shorten(VelaWebsocket::timing());
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));

    std::unique_ptr<VelaTestTrickle> trickle;
    if (trickled)
        trickle = std::make_unique<VelaTestTrickle>(client, request);
    else if (!request.isEmpty())
        QVERIFY(client.sendRaw(request));

    const Client::Response response = client.readResponse();
    QCOMPARE(response.statusCode, status);
    QVERIFY(client.waitForDisconnected());
    // Bytes were still left to send, so the limit struck during the trickle and not after its end.
    if (trickle)
        QVERIFY(!trickle->done());
}

void TestVelaConnectionSlots::headTimeLimitIsTheShortest()
{
    // A newly made Timing holds the defaults, whatever timing() has been set to.
    const VelaWebsocket::Timing product;
    QVERIFY(product.headMs < product.bodyStallMs);
    QVERIFY(product.headMs <= product.idleMs);
}

// The body's limit counts from its last progress: a slow but steady body gets through.
void TestVelaConnectionSlots::bodyMakingProgressIsNotCutOff()
{
    VelaWebsocket::timing().bodyStallMs = 200;
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));
    const QByteArray body(30, 'b');
    QVERIFY(client.sendRaw("POST /api/steady HTTP/1.1\r\nContent-Length: 30\r\n\r\n"));

    // The head has gone out in one piece, so only the 30 body bytes are trickled. Together they
    // may take longer than 200 ms, as long as no single gap does.
    VelaTestTrickle trickle(client, body);
    const Client::Response response = client.readResponse();
    QVERIFY(trickle.done());
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.body, EchoDispatcher::answerFor("POST", "/api/steady", body.size()));
}

// Bodies held in memory across connections have a budget: a new body beyond it is refused with
// 503 and Retry-After, one within it goes on, and once memory is free again all is well.
void TestVelaConnectionSlots::memoryBudget()
{
    m_server->setMaxBufferedBytes(1000);
    Client holder;
    QVERIFY(holder.connectToServer(m_server->serverPort()));
    QVERIFY(holder.sendRaw("POST /api/held HTTP/1.1\r\nContent-Length: 900\r\n\r\n" + QByteArray(800, 'h')));
    // The 800 bytes must be counted before the next client asks, or its 300 would still fit into
    // the budget of 1000.
    QTRY_COMPARE(m_server->bufferedBodyBytes(), qint64(800));

    Client refused;
    QVERIFY(refused.connectToServer(m_server->serverPort()));
    // No body byte follows: the declared length is enough for the refusal, as 800 + 300 = 1100 is
    // over 1000.
    QVERIFY(refused.sendRaw("POST /api/more HTTP/1.1\r\nContent-Length: 300\r\n\r\n"));
    const Client::Response busy = refused.readResponse();
    QCOMPARE(busy.statusCode, 503);
    QCOMPARE(busy.header("Retry-After"), QByteArray::number(VelaHttpLimits::retryAfterSeconds));
    QVERIFY(refused.waitForDisconnected());

    Client small;
    QVERIFY(small.connectToServer(m_server->serverPort()));
    // 800 + 150 = 950 fits. Counting the holder's declared 900 instead would give 1050, so this
    // also fixes that bytes received are what counts.
    QCOMPARE(small.post("/api/small", QByteArray(150, 's')).statusCode, 200);

    QVERIFY(holder.sendRaw(QByteArray(100, 'h')));
    QCOMPARE(holder.readResponse().body, EchoDispatcher::answerFor("POST", "/api/held", 900));
    QCOMPARE(m_server->bufferedBodyBytes(), qint64(0));
    // The size refused before now fits, because the finished bodies have been given back.
    QCOMPARE(small.post("/api/more", QByteArray(300, 'm')).statusCode, 200);
}

void TestVelaConnectionSlots::chunkedBodyBeyondTheBudget()
{
    m_server->setMaxBufferedBytes(1000);
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));
    QVERIFY(client.sendRaw("POST /api/chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Chunk size 190 is hexadecimal for 400. Two chunks make 800 and fit, the third makes 1200 and
    // does not. The server may hang up during the loop, so the result of sending is not checked.
    for (int i = 0; i < 3 && client.isConnected(); ++i)
        client.sendRaw("190\r\n" + QByteArray(400, 'c') + "\r\n");

    // No closing chunk of size 0 was sent, so the refusal comes while the body is still open.
    QCOMPARE(client.readResponse().statusCode, 503);
    QVERIFY(client.waitForDisconnected());
    QTRY_COMPARE(m_server->bufferedBodyBytes(), qint64(0));
}

VELA_TEST_MAIN(TestVelaConnectionSlots)
#include "tst_velaconnectionslots.moc"
