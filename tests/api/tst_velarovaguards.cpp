// What keeps web pages, guessers and abandoned sessions from doing harm.
#include "KAV_NodeReference.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSessionList.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

namespace {

using Client = VelaTestHttpClient;
using Headers = VelaTestHttpClient::Headers;

const QByteArray foreignOrigin = "http://shop.example";
const QByteArray json = "application/json";

// A body that is no JSON object, or one without "code", gives 0 here. The tables use 0 for "no
// error", so a refusal that lacks its code fails the comparison with 10, 11 or 12.
int errorCode(const Client::Response& response)
{
    return VelaRovaTestServer::json(response).object().value("code").toInt();
}

} // namespace

// Every test talks over HTTP to a server of its own and moves that server's clock by hand, so
// minutes and hours of waiting cost no real time.
class TestVelaRovaGuards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void operatorRequests_data();
    void operatorRequests();
    void operatorLoginBeyondTheLoopback_data();
    void operatorLoginBeyondTheLoopback();
    void failedLoginsAreThrottled();
    void abandonedSessionsExpire();
    void sessionCountIsCapped();

private:
    QString finishedOrder() const;

    // Declared before m_client: members are destroyed in reverse order, so the client goes before
    // the server it is connected to even if cleanup() has not run.
    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<Client> m_client;
    // The time the server sees. It stands still until a test adds to it.
    QDateTime m_now;
};

// When this check fails Qt Test runs none of the tests, which is clearer than every login failing
// for want of a key.
void TestVelaRovaGuards::initTestCase()
{
    QVERIFY(!VelaRovaTestServer::accessKey().isEmpty());
}

// Qt Test calls this before each test function and each data row, so sessions and failed logins
// held by one server object do not carry over to the next row.
void TestVelaRovaGuards::init()
{
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
    // In UTC: the session list compares every session's time at each login, which in local time
    // costs a time-zone conversion each and, for a thousand sessions, half a minute under the
    // sanitizers.
    m_now = QDateTime::currentDateTimeUtc();
    // The lambda reads m_now at each call, so a test only has to change the member and need not
    // set the clock again.
    m_server->api()->clock().set([this] { return m_now; });
}

void TestVelaRovaGuards::cleanup()
{
    m_client.reset();
    m_server.reset();
}

// Makes the folder "<name>.done" in the queue and returns the name without the suffix, which is
// the form the DELETE request carries in rovaId. The fresh UUID keeps rows from meeting each
// other's orders.
QString TestVelaRovaGuards::finishedOrder() const
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(VelaRovaTestServer::queueDirectory() + "/" + name + ".done");
    return name;
}

void TestVelaRovaGuards::operatorRequests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    // Two values are placeholders that operatorRequests replaces: "own" becomes the service's
    // origin and "order" the name of a newly made finished order.
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    const QByteArray command = R"({"cmd": "motorsOff"})";
    // Filled in with the service's own origin when the row runs.
    const QByteArray ownOrigin = "own";
    QTest::newRow("command as JSON") << QByteArray("POST") << QByteArray("/status") << command
                                     << Headers{{"Content-Type", json}} << 204 << 0;
    QTest::newRow("command from the service's own page")
        << QByteArray("POST") << QByteArray("/status") << command
        << Headers{{"Content-Type", json}, {"Origin", ownOrigin}} << 204 << 0;
    QTest::newRow("command from a foreign page")
        << QByteArray("POST") << QByteArray("/status") << command
        << Headers{{"Content-Type", json}, {"Origin", foreignOrigin}} << 403 << 10;
    // Browsers send the literal text "null" for a page with an opaque origin. It has to count as a
    // foreign origin and not as a missing one.
    QTest::newRow("command from a sandboxed page") << QByteArray("POST") << QByteArray("/status") << command
                                                   << Headers{{"Content-Type", json}, {"Origin", "null"}} << 403 << 10;
    // A browser sends a form or plain text across sites without asking first; it says where from.
    QTest::newRow("command as plain text from a page, no preflight")
        << QByteArray("POST") << QByteArray("/status") << command
        << Headers{{"Content-Type", "text/plain"}, {"Sec-Fetch-Site", "cross-site"}} << 415 << 11;
    // The origin is the service's own, so the refusal is 415 for the type and not 403: a page has
    // to send JSON even when it comes from the right place.
    QTest::newRow("configuration as plain text from a page")
        << QByteArray("POST") << QByteArray("/config") << QByteArray(R"({"stickerCutIncrease": 5})")
        << Headers{{"Content-Type", "text/plain;charset=UTF-8"}, {"Origin", ownOrigin}} << 415 << 11;
    // Sec-Fetch-Site alone marks the sender as a browser, and "same-site" is not enough to be let
    // off the JSON type.
    QTest::newRow("configuration without a type from a page")
        << QByteArray("POST") << QByteArray("/config") << QByteArray("{}") << Headers{{"Sec-Fetch-Site", "same-site"}}
        << 415 << 11;
    // A kiosk program or curl sends no browser headers: its JSON may come under any type.
    QTest::newRow("command as form data from curl")
        << QByteArray("POST") << QByteArray("/status") << command
        << Headers{{"Content-Type", "application/x-www-form-urlencoded"}} << 204 << 0;
    QTest::newRow("configuration without a type from a kiosk")
        << QByteArray("POST") << QByteArray("/config") << QByteArray("{}") << Headers() << 204 << 0;
    QTest::newRow("configuration from a foreign page")
        << QByteArray("POST") << QByteArray("/config") << QByteArray("{}")
        << Headers{{"Content-Type", json}, {"Origin", foreignOrigin}} << 403 << 10;
    QTest::newRow("finished order deleted from a foreign page")
        << QByteArray("DELETE") << QByteArray("/queue") << QByteArray()
        << Headers{{"rovaId", "order"}, {"Origin", foreignOrigin}} << 403 << 10;
    QTest::newRow("finished order deleted by a client")
        << QByteArray("DELETE") << QByteArray("/queue") << QByteArray() << Headers{{"rovaId", "order"}} << 204 << 0;
    QTest::newRow("firmware from a foreign page")
        << QByteArray("POST") << QByteArray("/firmware") << QByteArray("image")
        << Headers{{"Content-Type", "multipart/form-data; boundary=x"}, {"Origin", foreignOrigin}} << 403 << 10;
    // Only requests that change something are refused by origin. The same foreign origin that gets
    // 403 in the rows above may read the state.
    QTest::newRow("status read by a foreign page")
        << QByteArray("GET") << QByteArray("/status") << QByteArray() << Headers{{"Origin", foreignOrigin}} << 200 << 0;
}

void TestVelaRovaGuards::operatorRequests()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(Headers, headers);
    QFETCH(int, code);
    // QFETCH made a copy of the row's headers, so the replacement leaves the table as it was.
    for (auto& line : headers) {
        // The test client names its Host without a port.
        if (line.second == "own")
            line.second = "http://localhost";
        if (line.second == "order")
            line.second = finishedOrder().toUtf8();
    }
    // Read before the request, as the comparison below needs the state from before it.
    const QByteArray configuration = m_client->get(VelaRovaTestServer::path("/config")).body;

    const Client::Response response = m_client->request(method, VelaRovaTestServer::path(path), body, headers);

    QTEST(response.statusCode, "status");
    // A refusal must also be without effect: the configuration has to read byte for byte as
    // before, for instance after the row that tries to set stickerCutIncrease.
    if (code) {
        QCOMPARE(errorCode(response), code);
        QCOMPARE(m_client->get(VelaRovaTestServer::path("/config")).body, configuration);
    }
}

void TestVelaRovaGuards::operatorLoginBeyondTheLoopback_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    // Where the session of a logged-in account goes: "rovaId", "operatorId" or nowhere.
    QTest::addColumn<QByteArray>("carrier");
    QTest::addColumn<int>("status");

    QTest::newRow("command without a login") << QByteArray("POST") << QByteArray("/status") << QByteArray() << 401;
    QTest::newRow("command with a session in rovaId")
        << QByteArray("POST") << QByteArray("/status") << QByteArray("rovaId") << 204;
    QTest::newRow("command with a session in operatorId")
        << QByteArray("POST") << QByteArray("/status") << QByteArray("operatorId") << 204;
    // "kiosk" is a further carrier value: the session comes from openSession() instead of
    // openOperatorSession() and travels in operatorId, so a valid session without operator rights
    // must still get 401.
    QTest::newRow("command with a kiosk's session")
        << QByteArray("POST") << QByteArray("/status") << QByteArray("kiosk") << 401;
    QTest::newRow("configuration without a login")
        << QByteArray("POST") << QByteArray("/config") << QByteArray() << 401;
    QTest::newRow("configuration with a login")
        << QByteArray("POST") << QByteArray("/config") << QByteArray("operatorId") << 204;
    // For the finished orders rovaId names the order.
    QTest::newRow("deletion with an order name only")
        << QByteArray("DELETE") << QByteArray("/queue") << QByteArray("rovaId") << 401;
    QTest::newRow("deletion with a login")
        << QByteArray("DELETE") << QByteArray("/queue") << QByteArray("operatorId") << 204;
    QTest::newRow("reading the configuration without a login")
        << QByteArray("GET") << QByteArray("/config") << QByteArray() << 401;
    QTest::newRow("reading the configuration with a login")
        << QByteArray("GET") << QByteArray("/config") << QByteArray("rovaId") << 200;
    QTest::newRow("the printer's state needs none")
        << QByteArray("GET") << QByteArray("/status") << QByteArray() << 200;
}

void TestVelaRovaGuards::operatorLoginBeyondTheLoopback()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, carrier);
    // Switched on by hand, so that the test's local client is held to the login too.
    m_server->api()->setOperatorLoginRequired(true);
    // Opened even for rows that do not send it, so their 401 comes from the session missing in the
    // request and not from there being none.
    const QByteArray session =
        (carrier == "kiosk" ? m_server->openSession() : m_server->openOperatorSession()).toUtf8();
    QVERIFY(!session.isEmpty());
    Headers headers{{"Content-Type", json}};
    // A deletion names its order in rovaId whatever the carrier, hence the exclusion below: the
    // row with carrier "rovaId" sends the order's name and no session.
    if (path == "/queue")
        headers.append({"rovaId", finishedOrder().toUtf8()});
    if (carrier == "rovaId" && path != "/queue")
        headers.append({"rovaId", session});
    if (carrier == "operatorId" || carrier == "kiosk")
        headers.append({"operatorId", session});
    QFETCH(int, status);
    // Has to be set before the request. Qt Test fails the row if the message does not come, so
    // this also checks that the refusal is logged.
    if (status == 401)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without an operator session refused$"));

    const QByteArray body = method == "POST" ? QByteArray(R"({"stickerDrawCutPath": false})") : QByteArray();
    const Client::Response response = m_client->request(method, VelaRovaTestServer::path(path), body, headers);

    QCOMPARE(response.statusCode, status);
    if (response.statusCode == 401)
        QCOMPARE(errorCode(response), 5);
}

// Five failures within a minute and the address and the login wait, longer after every further
// failure; a login that succeeds from that address ends it. Meanwhile other logins from other
// addresses are not held up, nor is an address that has logged in to the login before.
void TestVelaRovaGuards::failedLoginsAreThrottled()
{
    const QString key = VelaRovaTestServer::accessKey();
    // The 429 expected for the other address below depends on "alice" being the same login as
    // VelaRovaTestServer::login, as failures count per login as well as per address.
    const QByteArray wrong = VelaRovaTestServer::loginBody("alice", "wrong", key);
    const QByteArray right =
        VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password, key);
    const auto logIn = [](Client& client, const QByteArray& body) {
        return client.post(VelaRovaTestServer::path("/account/session"), body, {{"Content-Type", json}});
    };
    // Binding each client to another loopback address makes one machine look like several to the
    // server. The local address must be set before connecting.
    const auto connectFrom = [this](Client& client, const char* address) {
        client.setLocalAddress(QHostAddress(address));
        return client.connectToServer(m_server->port());
    };
    // This login must succeed before the failures start: it is what lets this address in later,
    // while the login is held up for others.
    Client regular;
    QVERIFY(connectFrom(regular, "127.0.0.3"));
    QCOMPARE(logIn(regular, right).statusCode, 200);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid Login$"));
    // The first and the fifth failure lie 40 seconds apart, inside the minute. All five still get
    // 403, so waiting starts only after the fifth.
    for (int i = 0; i < 5; ++i) {
        m_now = m_now.addSecs(10);
        QCOMPARE(logIn(*m_client, wrong).statusCode, 403);
    }

    // Even the right password is turned away during the wait. The clock has not moved since the
    // last failure, so the full second is still left.
    const Client::Response waiting = logIn(*m_client, right);
    QCOMPARE(waiting.statusCode, 429);
    QCOMPARE(waiting.header("Retry-After"), QByteArray("1"));
    QCOMPARE(errorCode(waiting), 12);
    Client elsewhere;
    QVERIFY(connectFrom(elsewhere, "127.0.0.2"));
    QCOMPARE(logIn(elsewhere, right).statusCode, 429);
    // The same address with another login gets in, so the 429 just before was due to the login and
    // not to the address.
    QCOMPARE(logIn(elsewhere,
                   VelaRovaTestServer::loginBody(VelaRovaTestServer::operatorLogin,
                                                 VelaRovaTestServer::operatorPassword, key))
                 .statusCode,
             200);
    QCOMPARE(logIn(regular, right).statusCode, 200);

    // Two seconds outlast the wait of one, so the wrong password is checked again and gets 403
    // instead of 429. This sixth failure raises the wait to two seconds.
    m_now = m_now.addSecs(2);
    QCOMPARE(logIn(*m_client, wrong).statusCode, 403);
    QCOMPARE(logIn(*m_client, right).header("Retry-After"), QByteArray("2"));

    m_now = m_now.addSecs(3);
    QCOMPARE(logIn(*m_client, right).statusCode, 200);
    // One more failure right after the success brings no wait, which shows that the count began
    // anew; otherwise the next login would get 429.
    QCOMPARE(logIn(*m_client, wrong).statusCode, 403);
    QCOMPARE(logIn(*m_client, right).statusCode, 200);
    QCOMPARE(logIn(elsewhere, right).statusCode, 200);
}

// A session left alone for an hour past its validUntil goes with its folder; one in use stays.
void TestVelaRovaGuards::abandonedSessionsExpire()
{
    const QString abandoned = m_server->openSession();
    const QString used = m_server->openSession();
    const QString folder = VelaRovaTestServer::sessionDirectory() + "/" + abandoned;
    QVERIFY(QFileInfo(folder).isDir());
    // Asking for a session also counts as using it, so each call puts off the expiry of the
    // session it looks at.
    const auto look = [this](const QString& id) {
        return m_client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", id.toUtf8()}}).statusCode;
    };

    // With a grace of an hour this is 4100 seconds, 100 short of the limit of 4200. The 200 added
    // next bring the abandoned session to 4300, past the limit, while the used one was seen only
    // 200 seconds before.
    m_now = m_now.addSecs(600 + VelaSessionList::expiryGraceSeconds - 100);
    QCOMPARE(look(used), 200);
    m_now = m_now.addSecs(200);
    // The new login gives the session list its occasion to clear out, so it has to come before the
    // looks below.
    QVERIFY(!m_server->openSession().isEmpty());

    QCOMPARE(look(abandoned), 401);
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(look(used), 200);
}

// Of more sessions than the cap, the one idle for longest goes first.
void TestVelaRovaGuards::sessionCountIsCapped()
{
    QStringList ids;
    for (int i = 0; i < VelaSessionList::maxSessions; ++i) {
        // A second between sessions gives each a different idle time, so which one is longest idle
        // is never a tie.
        m_now = m_now.addSecs(1);
        ids << m_server->api()->createSession({}, {}, false)->id();
    }
    m_now = m_now.addSecs(1);
    // A connection of its own: the test's may have idled out meanwhile.
    QCOMPARE(m_server->connect()
                 ->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", ids.first().toUtf8()}})
                 .statusCode,
             200);

    // A plain string has to match the whole message, so this also checks that the session named is
    // the second one: the first has just been used and is no longer the longest idle.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QString("VelaRovaServer: %1 sessions open, removing the longest idle '%2'")
                                        .arg(VelaSessionList::maxSessions)
                                        .arg(ids.at(1))));
    const QString newest = m_server->api()->createSession({}, {}, false)->id();

    QVERIFY(!KAV_NodeReference<VelaRovaSession>(m_server->api()->findSession(ids.at(1))));
    QVERIFY(!QFileInfo::exists(VelaRovaTestServer::sessionDirectory() + "/" + ids.at(1)));
    QVERIFY(KAV_NodeReference<VelaRovaSession>(m_server->api()->findSession(ids.first())));
    // The next in line is still there, so going one over the cap removes one session and no more.
    QVERIFY(KAV_NodeReference<VelaRovaSession>(m_server->api()->findSession(ids.at(2))));
    QVERIFY(KAV_NodeReference<VelaRovaSession>(m_server->api()->findSession(newest)));
}

VELA_TEST_MAIN(TestVelaRovaGuards)
#include "tst_velarovaguards.moc"
