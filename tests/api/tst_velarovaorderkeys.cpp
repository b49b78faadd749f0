// An order sent again under its client order key (Idempotency-Key) is not a second order.
#include "VelaCredentials.h"
#include "VelaRovaTestServer.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <memory>
#include <vector>

namespace {

using Client = VelaTestHttpClient;

// It names "a.png", the picture that readySession() uploads, so a session has to come from there
// before it can send this order.
const QByteArray firstOrder = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "a.png", "qty": 1}]}])";
// The same order in another spelling: taken as the same.
const QByteArray firstOrderRespelled =
    "[ {\n\"KAV_ZoduvorAvivavoProduct:10x15ips\" : [ {\"qty\":1, \"file\":\"a.png\"} ] } ]";
// Only the quantity differs, 2 instead of 1, so the service has to compare what is ordered and not
// just the files.
const QByteArray otherOrder = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "a.png", "qty": 2}]}])";
// It lies in the order's own folder, so it moves with the folder when that is renamed and goes
// when the folder is deleted.
const QByteArray recordFile = ".orderkey";

// How the order is sent the second time.
enum Retry {
    // From the session the first order ended.
    SameSession,
    // From a new session of the same client, which uploads the picture again.
    NewSession,
    // From a session of another client of the same account.
    OtherClient,
    // From the ended session after the service started again.
    Restart,
    // From a new session after the service started again, so that only the record on disk can link
    // the two orders.
    RestartNewSession,
    // After the first order was printed and its folder kept as finished.
    Finished,
    // After retention deleted the first order.
    Deleted,
    // From a new session after the operator printed the finished first order again.
    Reprinted,
};

// The static makes the client once per run; later calls return the same key instead of adding
// another client.
QString otherClientKey()
{
    static const QString key = VelaCredentials().addClient("Kiosk at the exit");
    return key;
}

// Each order is one folder, named after the session that sent it, with ".done" added once
// finished. Finished orders are listed too, and sorting by name makes the lists comparable.
QStringList queued()
{
    return QDir(VelaRovaTestServer::queueDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A null key sends no Idempotency-Key header at all, while an empty one that is not null sends the
// header without a value. The tests need both cases.
Client::Headers orderHeaders(const QString& session, const QByteArray& key)
{
    Client::Headers headers{{"rovaId", session.toUtf8()}, {"Content-Type", "application/json"}};
    if (!key.isNull())
        headers.append({"Idempotency-Key", key});
    return headers;
}

// The record of an order's key keeps digests, never the key itself.
bool holdsDigestsOnly(const QByteArray& record)
{
    // The anchors demand 64 lowercase hex digits and nothing else, so a key in plain text next to
    // a digest would be noticed.
    static const QRegularExpression digest("^[0-9a-f]{64}$");
    // Anything that is not a JSON object becomes an empty one here, and an empty record is refused
    // rather than passed for want of fields.
    const QJsonObject fields = QJsonDocument::fromJson(record).object();
    if (fields.isEmpty())
        return false;
    // A value that is not a string turns into an empty string and fails the match as well.
    for (const QJsonValue& value : fields) {
        if (!digest.match(value.toString()).hasMatch())
            return false;
    }
    return true;
}

} // namespace

// Lets Retry be the type of a test data column. It specialises a Qt template, so it has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Retry)

class TestVelaRovaOrderKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row, so every row gets an empty queue
    // and a server of its own.
    void init();
    void cleanup();

    void repeats_data();
    void repeats();
    void keys_data();
    void keys();
    void concurrentOrders_data();
    void concurrentOrders();

private:
    // A session of the client with accessKey that holds the order's picture.
    QString readySession(const QString& accessKey = VelaRovaTestServer::accessKey());
    // Sends the order on m_client; a null key leaves the header out.
    Client::Response order(const QString& session, const QByteArray& body, const QByteArray& key);
    void restart();
    // Finishes the order and prints it again: a new order without the first one's key.
    void printAgain(const QString& order);

    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<Client> m_client;
};

void TestVelaRovaOrderKeys::initTestCase()
{
    QVERIFY(!VelaRovaTestServer::accessKey().isEmpty());
    // The second client is added here, before init() starts the first server.
    QVERIFY(!otherClientKey().isEmpty());
}

void TestVelaRovaOrderKeys::init()
{
    // No server is running at this point, as cleanup() ended the last one, so the folders are not
    // deleted under a working service. A queue directory that does not exist yet counts as
    // removed.
    QVERIFY(QDir(VelaRovaTestServer::queueDirectory()).removeRecursively());
    restart();
}

void TestVelaRovaOrderKeys::cleanup()
{
    m_client.reset();
    m_server.reset();
}

// Logs in and uploads the picture under the new session. It returns an empty string when the
// upload is not answered with 200, so callers check for that before they go on.
QString TestVelaRovaOrderKeys::readySession(const QString& accessKey)
{
    const Client::Response login = m_client->post(
        VelaRovaTestServer::path("/account/session"),
        VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password, accessKey),
        {{"Content-Type", "application/json"}});
    // If the login failed, the JSON has no such fields and the id is empty; the upload then goes
    // out with an empty session id.
    const QString id = VelaRovaTestServer::json(login).object().value("session").toObject().value("rovaId").toString();
    const Client::Response upload =
        m_client->post(VelaRovaTestServer::path("/photos/a.png"), VelaRovaTestServer::picture("PNG"),
                       {{"rovaId", id.toUtf8()}, {"Content-Type", "image/png"}});
    return upload.statusCode == 200 ? id : QString();
}

Client::Response TestVelaRovaOrderKeys::order(const QString& session, const QByteArray& body, const QByteArray& key)
{
    return m_client->post(VelaRovaTestServer::path("/orders"), body, orderHeaders(session, key));
}

// What the service keeps goes on disk; the sessions it held go with it.
void TestVelaRovaOrderKeys::restart()
{
    m_client.reset();
    // The old server has to go before the new one is made. Assigning directly would construct the
    // new one first, and two servers would share the queue for a moment.
    m_server.reset();
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
}

void TestVelaRovaOrderKeys::printAgain(const QString& order)
{
    const QString folder = VelaRovaTestServer::queueDirectory() + "/" + order;
    // Renaming the folder stands in for printing: a finished order is known by the ".done" at its
    // end.
    QVERIFY(QDir().rename(folder, folder + ".done"));
    // The command brings its own login, password and client key, because the session of the order
    // has ended. The header names the order to print, without ".done".
    const QJsonObject command{{"cmd", "print"},
                              {"login", VelaRovaTestServer::login},
                              {"password", VelaRovaTestServer::password},
                              {"apiAccessKey", VelaRovaTestServer::accessKey()}};
    const Client::Response printed =
        m_client->post(VelaRovaTestServer::path("/queue"), QJsonDocument(command).toJson(QJsonDocument::Compact),
                       {{"rovaId", order.toUtf8()}, {"Content-Type", "application/json"}});
    QCOMPARE(printed.statusCode, 204);
    const QStringList orders = queued();
    QCOMPARE(orders.size(), 2);
    // The list holds the finished order and its reprint, in an order that depends on their names.
    // If the first entry ends in ".done" the reprint is the second, otherwise the first.
    const QString reprint = orders.at(orders.at(0).endsWith(".done") ? 1 : 0);
    QVERIFY(QFileInfo::exists(VelaRovaTestServer::queueDirectory() + "/" + reprint + "/order.json"));
    // With a copied record, two folders would answer to one key.
    QVERIFY(!QFileInfo::exists(VelaRovaTestServer::queueDirectory() + "/" + reprint + "/" + recordFile));
}

void TestVelaRovaOrderKeys::repeats_data()
{
    QTest::addColumn<QByteArray>("firstKey");
    QTest::addColumn<QByteArray>("secondKey");
    QTest::addColumn<QByteArray>("secondOrder");
    QTest::addColumn<Retry>("retry");
    QTest::addColumn<int>("status");
    // Whether the second request adds a folder to the queue. The status does not tell, since a
    // repeat and a new order are both answered with 200.
    QTest::addColumn<bool>("secondQueued");

    // Visible ASCII with slashes and dots: a key is never a name.
    const QByteArray key("../queue/7f9c-24.done");
    // Null, so orderHeaders() leaves the header out.
    const QByteArray none;
    // The first order ended this session, yet the repeat gets 200 and not 401: the key is what
    // lets it in.
    QTest::newRow("same key twice") << key << key << firstOrder << SameSession << 200 << false;
    QTest::newRow("same key from a new session") << key << key << firstOrder << NewSession << 200 << false;
    QTest::newRow("same key, same order spelt otherwise")
        << key << key << firstOrderRespelled << NewSession << 200 << false;
    QTest::newRow("same key after a restart") << key << key << firstOrder << Restart << 200 << false;
    QTest::newRow("same key from a new session after a restart")
        << key << key << firstOrder << RestartNewSession << 200 << false;
    QTest::newRow("same key once the order is finished") << key << key << firstOrder << Finished << 200 << false;
    QTest::newRow("same key once the order is printed again") << key << key << firstOrder << Reprinted << 200 << false;
    // The key is known but the order differs, so it is neither repeated nor queued.
    QTest::newRow("same key with another order") << key << key << otherOrder << NewSession << 422 << false;
    QTest::newRow("same key with another order from the ended session")
        << key << key << otherOrder << SameSession << 422 << false;
    // The quotation marks are not part of the key: sent quoted first and bare the second time, it
    // is the same key.
    QTest::newRow("quoted key is the bare key")
        << QByteArray('"' + key + '"') << key << firstOrder << NewSession << 200 << false;
    // Only one digit differs, 24 against 25, and that makes it a new order.
    QTest::newRow("another key") << key << QByteArray("../queue/7f9c-25.done") << firstOrder << NewSession << 200
                                 << true;
    QTest::newRow("keys differ in case") << QByteArray("abc") << QByteArray("ABC") << firstOrder << NewSession << 200
                                         << true;
    // Keys belong to a client: the login is the same, but the other client key makes this a new
    // order.
    QTest::newRow("another client's same key") << key << key << firstOrder << OtherClient << 200 << true;
    // The record went with the folder, so nothing is left to recognise the key by.
    QTest::newRow("same key after retention deleted the order") << key << key << firstOrder << Deleted << 200 << true;
    QTest::newRow("no key twice") << none << none << firstOrder << NewSession << 200 << true;
    // An ended session is let in only for the key it was ended with. The first order had none
    // here, so the answer is 401 and nothing is queued.
    QTest::newRow("a key the ended session did not send") << none << key << firstOrder << SameSession << 401 << false;
    QTest::newRow("another key from the ended session")
        << key << QByteArray("other") << firstOrder << SameSession << 401 << false;
}

void TestVelaRovaOrderKeys::repeats()
{
    QFETCH(QByteArray, firstKey);
    QFETCH(QByteArray, secondKey);
    QFETCH(QByteArray, secondOrder);
    QFETCH(Retry, retry);
    QFETCH(int, status);
    QFETCH(bool, secondQueued);

    const QString first = readySession();
    QVERIFY(!first.isEmpty());
    const Client::Response answer = order(first, firstOrder, firstKey);
    QCOMPARE(answer.statusCode, 200);
    // The folder bears the id of the session, which the checks below rely on.
    QCOMPARE(queued(), QStringList{first});
    const QString folder = VelaRovaTestServer::queueDirectory() + "/" + first;
    // An order without a key leaves no record.
    QCOMPARE(QFileInfo::exists(folder + "/" + recordFile), !firstKey.isNull());
    if (!firstKey.isNull())
        QVERIFY(holdsDigestsOnly(readTestFile(folder + "/" + recordFile)));

    if (retry == Restart || retry == RestartNewSession)
        restart();
    if (retry == Finished)
        QVERIFY(QDir().rename(folder, folder + ".done"));
    if (retry == Deleted)
        QVERIFY(QDir(folder).removeRecursively());
    if (retry == Reprinted)
        VELA_STEP(printAgain(first));
    // These three send from the session that the first order ended; all the others log in anew and
    // upload the picture again.
    const bool fromFirst = retry == SameSession || retry == Restart || retry == Finished;
    const QString second =
        fromFirst ? first : readySession(retry == OtherClient ? otherClientKey() : VelaRovaTestServer::accessKey());
    QVERIFY(!second.isEmpty());
    // Counted after the folder was renamed, deleted or printed again, so only the second request
    // can change it: from 0 to 1 after Deleted, from 2 to 2 after Reprinted.
    const QStringList before = queued();

    const Client::Response repeated = order(second, secondOrder, secondKey);

    QCOMPARE(repeated.statusCode, status);
    // The body is the same for a repeat and for a new order, so only the queue shows which of them
    // it was.
    if (status == 200)
        QCOMPARE(repeated.body, answer.body);
    const QStringList after = queued();
    QCOMPARE(after.size(), before.size() + (secondQueued ? 1 : 0));
    // Says which session's folder was added, not just that there is one more. With the first
    // session this would mean nothing, as its id is the first order's.
    if (!fromFirst)
        QCOMPARE(after.contains(second), secondQueued);
    if (status == 422)
        QCOMPARE(VelaRovaTestServer::json(repeated).object().value("code").toInt(), 23);
    // A new session that was answered with the first order's result stays the client's.
    if (!fromFirst && !secondQueued)
        QCOMPARE(order(second, otherOrder, QByteArray("a-key-of-its-own")).statusCode, 200);
}

void TestVelaRovaOrderKeys::keys_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("taken");
    // The API's error code; 0 for a header line that the web server refuses before the API sees it.
    QTest::addColumn<int>("code");

    // Not null, so the header is sent without a value, which is an error and not the same as no
    // key.
    QTest::newRow("empty") << QByteArray("") << false << 21;
    QTest::newRow("blanks only") << QByteArray("   ") << false << 21;
    QTest::newRow("empty quotes") << QByteArray("\"\"") << false << 21;
    QTest::newRow("longest") << QByteArray(255, 'k') << true << 0;
    // The limit of 255 applies to the key without its quotes: these 257 bytes are taken.
    QTest::newRow("longest quoted") << QByteArray('"' + QByteArray(255, 'k') + '"') << true << 0;
    QTest::newRow("too long") << QByteArray(256, 'k') << false << 21;
    QTest::newRow("space inside") << QByteArray("two words") << false << 21;
    QTest::newRow("tab inside") << QByteArray("two\twords") << false << 21;
    // The web server refuses this line itself, so there is a 400 but no error code from the API to
    // compare.
    QTest::newRow("control character") << QByteArray("key\x01") << false << 0;
    // The two bytes in the middle are one letter in UTF-8, outside ASCII.
    QTest::newRow("not ASCII") << QByteArray("k\xc3\xa4y") << false << 21;
    QTest::newRow("quotation mark inside") << QByteArray("a\"b") << false << 21;
    QTest::newRow("backslash") << QByteArray("a\\b") << false << 21;
    // Quotes are taken off only as a pair; a single one stays in the key and is not allowed there.
    QTest::newRow("one quotation mark") << QByteArray("\"abc") << false << 21;
}

// A key that is not one is refused before anything is recorded; the session stays.
void TestVelaRovaOrderKeys::keys()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, taken);
    QFETCH(int, code);
    const QString session = readySession();
    QVERIFY(!session.isEmpty());

    const Client::Response response = order(session, firstOrder, key);

    if (taken) {
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(queued(), QStringList{session});
        // The same key from a new session is answered but adds no folder, which shows that the
        // whole key was recorded, even at its full length.
        QCOMPARE(order(readySession(), firstOrder, key).statusCode, 200);
        QCOMPARE(queued(), QStringList{session});
        return;
    }
    QCOMPARE(response.statusCode, 400);
    if (code != 0)
        QCOMPARE(VelaRovaTestServer::json(response).object().value("code").toInt(), code);
    QCOMPARE(queued(), QStringList());
    // After a header refused by the web server the test goes on over a new connection; the session
    // is not bound to the old one.
    if (code == 0)
        m_client = m_server->connect();
    // Sent without a key from the same session: the refusal must not have ended it.
    QCOMPARE(order(session, firstOrder, QByteArray()).statusCode, 200);
    QCOMPARE(queued(), QStringList{session});
}

void TestVelaRovaOrderKeys::concurrentOrders_data()
{
    QTest::addColumn<int>("sessions");
    QTest::addColumn<int>("connections");

    QTest::newRow("one session on two connections") << 1 << 2;
    QTest::newRow("four sessions of one client") << 4 << 4;
    QTest::newRow("eight sessions of one client") << 8 << 8;
}

// Orders under one key sent at once queue one order; the others are answered as the first, or
// told to retry while it is being taken.
void TestVelaRovaOrderKeys::concurrentOrders()
{
    QFETCH(int, sessions);
    QFETCH(int, connections);
    QStringList ids;
    for (int i = 0; i < sessions; ++i)
        ids << readySession();
    // readySession() returns an empty string on failure, and one such entry would spoil the count
    // of answers below.
    QVERIFY(!ids.contains(QString()));
    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(size_t(connections));
    for (int i = 0; i < connections; ++i)
        clients.push_back(m_server->connect());

    // Written all at once, before the event loop sends any: the service reads them together.
    const QByteArray key("8e03978e-40d5-43e8-bc93-6894a57f9324");
    // The requests are written by hand because order() waits for its answer, which would send them
    // one after the other.
    for (int i = 0; i < connections; ++i) {
        QByteArray request = "POST " + VelaRovaTestServer::path("/orders") + " HTTP/1.1\r\nHost: localhost\r\n"
            + "Content-Length: " + QByteArray::number(firstOrder.size()) + "\r\n";
        // With fewer sessions than connections the ids repeat: for one session and two
        // connections, i % 1 is 0 both times.
        for (const auto& line : orderHeaders(ids.at(i % sessions), key))
            request += line.first + ": " + line.second + "\r\n";
        // The 2 is the empty line that ends the headers. A short write would leave the service
        // waiting for the rest of the body.
        QCOMPARE(clients[size_t(i)]->socket()->write(request + "\r\n" + firstOrder),
                 request.size() + 2 + firstOrder.size());
    }
    QMap<int, int> statuses;
    QSet<QByteArray> answers;
    for (const auto& client : clients) {
        const Client::Response response = client->readResponse();
        QVERIFY(response.complete);
        ++statuses[response.statusCode];
        // A set keeps equal bodies once, so its size of 1 below means that all the answers with
        // 200 were the same.
        if (response.statusCode == 200)
            answers.insert(response.body);
    }

    QCOMPARE(queued().size(), 1);
    QVERIFY2(statuses.value(200) >= 1, qPrintable(QString("%1 answers 200").arg(statuses.value(200))));
    // No other status is allowed: with four connections, one 200 and three 409 pass, and so do
    // four 200, but a single 401 does not.
    QCOMPARE(statuses.value(200) + statuses.value(409), connections);
    QCOMPARE(answers.size(), 1);
    // Once the first order is taken, a retry gets its answer.
    const Client::Response retried = order(ids.last(), firstOrder, key);
    // The last session may be the one whose order was queued or one that was turned away; the
    // answer has to be the same in both cases.
    QCOMPARE(retried.statusCode, 200);
    QCOMPARE(retried.body, *answers.begin());
    QCOMPARE(queued().size(), 1);
}

VELA_TEST_MAIN(TestVelaRovaOrderKeys)
#include "tst_velarovaorderkeys.moc"
