// Slow, idle and greedy clients against the server's slots, time limits and memory budget.
#include "EchoDispatcher.h"
#include "LogCapture.h"
#include "VelaHttpLimits.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaWebserver.h"
#include "VelaWebsocket.h"

#include <QSignalSpy>
#include <QTimer>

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
        QSignalSpy connected(clients.back()->socket(), &QTcpSocket::connected);
        clients.back()->startConnecting(server.serverPort());
        if (!connected.wait(Client::defaultTimeoutMsec))
            return false;
    }
    return QTest::qWaitFor([&] { return server.connectionCount() == count; }, Client::defaultTimeoutMsec);
}

// A client is turned away when the server accepts its connection and closes it at once.
bool turnedAway(Client& client, quint16 port)
{
    return !client.connectToServer(port) || client.waitForDisconnected();
}

bool answersIndex(Client& client)
{
    const Client::Response response = client.get("/index.html");
    return response.complete && response.statusCode == 200;
}

// Sends bytes one at a time, every few milliseconds, until they are out or the connection closes.
class Trickle : public QObject
{
public:
    Trickle(Client& client, const QByteArray& bytes)
        : m_client(client)
        , m_bytes(bytes)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_sent >= m_bytes.size() || !m_client.isConnected()) {
                m_timer.stop();
                return;
            }
            m_client.socket()->write(m_bytes.mid(m_sent++, 1));
        });
        m_timer.start(20);
    }

    bool done() const { return m_sent >= m_bytes.size(); }

private:
    Client& m_client;
    QByteArray m_bytes;
    int m_sent = 0;
    QTimer m_timer;
};

} // namespace

Q_DECLARE_METATYPE(std::function<void(VelaWebsocket::Timing&)>)

class TestVelaConnectionSlots : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addressCap();
    void longestIdleMakesRoom();
    void noRoomWhileAllAreBusy();
    void timeLimits_data();
    void timeLimits();
    void headTimeLimitIsTheShortest();
    void bodyMakingProgressIsNotCutOff();
    void memoryBudget();
    void chunkedBodyBeyondTheBudget();

private:
    std::unique_ptr<VelaWebserver> m_server;
};

void TestVelaConnectionSlots::init()
{
    m_server = std::make_unique<VelaWebserver>(0, true, new EchoDispatcher);
    QVERIFY(m_server->isListening());
}

void TestVelaConnectionSlots::cleanup()
{
    m_server.reset();
    VelaWebsocket::timing() = VelaWebsocket::Timing();
}

void TestVelaConnectionSlots::addressCap()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnectionsPerAddress));
    LogCapture log;

    auto greedy = clientFrom(loopback(10));
    QVERIFY(turnedAway(*greedy, m_server->serverPort()));
    QCOMPARE(log.count(QtWarningMsg,
                       QString("VelaWebserver: %1 connections from 127.0.0.10 open")
                           .arg(VelaHttpLimits::maxConnectionsPerAddress)),
             1);

    auto other = clientFrom(loopback(11));
    QVERIFY(other->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*other));
    QVERIFY(answersIndex(*clients.back()));
}

// All slots taken: the connection idle for longest goes, one in the middle of a request stays.
void TestVelaConnectionSlots::longestIdleMakesRoom()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnections));
    LogCapture log;
    QVERIFY(clients[0]->sendRaw("GET /index.html HTTP/1.1\r\n"));
    QTRY_COMPARE(log.count(QtDebugMsg, "Header incomplete: "), 1);

    auto newcomer = clientFrom(loopback(100));
    QVERIFY(newcomer->connectToServer(m_server->serverPort()));
    QVERIFY(answersIndex(*newcomer));

    QVERIFY(clients[1]->waitForDisconnected());
    QCOMPARE(log.count(QtDebugMsg, "closing idle"), 1);
    QCOMPARE(m_server->connectionCount(), VelaHttpLimits::maxConnections);
    QVERIFY(clients[0]->sendRaw("\r\n"));
    QCOMPARE(clients[0]->readResponse().statusCode, 200);
    QVERIFY(clients[2]->isConnected());
}

void TestVelaConnectionSlots::noRoomWhileAllAreBusy()
{
    Clients clients;
    QVERIFY(fill(*m_server, clients, VelaHttpLimits::maxConnections));
    LogCapture log;
    // All heads go out at once and are waited for together, well within the head's time limit.
    const QByteArray head = "GET /index.html HTTP/1.1\r\n";
    for (auto& client : clients)
        QCOMPARE(client->socket()->write(head), qint64(head.size()));
    QTRY_COMPARE(log.count(QtDebugMsg, "Header incomplete: "), VelaHttpLimits::maxConnections);

    auto newcomer = clientFrom(loopback(100));
    QVERIFY(turnedAway(*newcomer, m_server->serverPort()));
    QCOMPARE(log.count(QtWarningMsg,
                       QString("VelaWebserver: %1 connections open, none idle").arg(VelaHttpLimits::maxConnections)),
             1);
    QVERIFY(clients.front()->sendRaw("\r\n"));
    QCOMPARE(clients.front()->readResponse().statusCode, 200);
}

void TestVelaConnectionSlots::timeLimits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("trickled");
    QTest::addColumn<int>("status"); // 0: closed without an answer
    QTest::addColumn<std::function<void(VelaWebsocket::Timing&)>>("shorten");

    QTest::newRow("head that stops") << QByteArray("GET /index.html HTTP/1.1\r\nHost: k\r\n") << false << 408
                                     << std::function<void(VelaWebsocket::Timing&)>([](auto& t) { t.headMs = 100; });
    QTest::newRow("head trickled byte by byte")
        << QByteArray("GET /index.html HTTP/1.1\r\nHost: a host whose name is long enough to outlast the limit\r\n\r\n")
        << true << 408 << std::function<void(VelaWebsocket::Timing&)>([](auto& t) { t.headMs = 300; });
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
    shorten(VelaWebsocket::timing());
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));

    std::unique_ptr<Trickle> trickle;
    if (trickled)
        trickle = std::make_unique<Trickle>(client, request);
    else if (!request.isEmpty())
        QVERIFY(client.sendRaw(request));

    const Client::Response response = client.readResponse();
    QCOMPARE(response.statusCode, status);
    QVERIFY(client.waitForDisconnected());
    if (trickle)
        QVERIFY(!trickle->done());
}

void TestVelaConnectionSlots::headTimeLimitIsTheShortest()
{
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

    Trickle trickle(client, body);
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
    QTRY_COMPARE(m_server->bufferedBodyBytes(), qint64(800));

    Client refused;
    QVERIFY(refused.connectToServer(m_server->serverPort()));
    QVERIFY(refused.sendRaw("POST /api/more HTTP/1.1\r\nContent-Length: 300\r\n\r\n"));
    const Client::Response busy = refused.readResponse();
    QCOMPARE(busy.statusCode, 503);
    QCOMPARE(busy.header("Retry-After"), QByteArray::number(VelaHttpLimits::retryAfterSeconds));
    QVERIFY(refused.waitForDisconnected());

    Client small;
    QVERIFY(small.connectToServer(m_server->serverPort()));
    QCOMPARE(small.post("/api/small", QByteArray(150, 's')).statusCode, 200);

    QVERIFY(holder.sendRaw(QByteArray(100, 'h')));
    QCOMPARE(holder.readResponse().body, EchoDispatcher::answerFor("POST", "/api/held", 900));
    QCOMPARE(m_server->bufferedBodyBytes(), qint64(0));
    QCOMPARE(small.post("/api/more", QByteArray(300, 'm')).statusCode, 200);
}

void TestVelaConnectionSlots::chunkedBodyBeyondTheBudget()
{
    m_server->setMaxBufferedBytes(1000);
    Client client;
    QVERIFY(client.connectToServer(m_server->serverPort()));
    QVERIFY(client.sendRaw("POST /api/chunks HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    for (int i = 0; i < 3 && client.isConnected(); ++i)
        client.sendRaw("190\r\n" + QByteArray(400, 'c') + "\r\n");

    QCOMPARE(client.readResponse().statusCode, 503);
    QVERIFY(client.waitForDisconnected());
    QTRY_COMPARE(m_server->bufferedBodyBytes(), qint64(0));
}

VELA_TEST_MAIN(TestVelaConnectionSlots)
#include "tst_velaconnectionslots.moc"
