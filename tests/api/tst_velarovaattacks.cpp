// Attacks on the service over real TCP, each with the refusal it must get. After every row a
// finished order stored before it is still there whole, the configuration is as it was, and a
// new client is still answered.
#include "KAV_StickerCutPath.h"
#include "LogCapture.h"
#include "VelaCredentials.h"
#include "VelaHttpLimits.h"
#include "VelaLoginThrottle.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSessionList.h"
#include "VelaSettings.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"
#include "VelaTestTrickle.h"
#include "VelaWebserver.h"
#include "VelaWebsocket.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <functional>

namespace {

using Client = VelaTestHttpClient;
using Headers = VelaTestHttpClient::Headers;

const QByteArray json = "application/json";

int errorCode(const Client::Response& response)
{
    return VelaRovaTestServer::json(response).object().value("code").toInt();
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray wrongLogin(int guess)
{
    return VelaRovaTestServer::loginBody(VelaRovaTestServer::login, "guess " + QString::number(guess),
                                         VelaRovaTestServer::accessKey());
}

// Counts a login's answer: checked (403) or held up before its check (429 with Retry-After).
void countLogin(const Client::Response& response, int& checked, int& refused)
{
    if (response.statusCode == 403) {
        ++checked;
        return;
    }
    QCOMPARE(response.statusCode, 429);
    QCOMPARE(errorCode(response), 12);
    QVERIFY(response.header("Retry-After").toInt() >= 1);
    ++refused;
}

// ---- Slots: what a slow or hostile local process does to the connections ----

// Holds as many connections from each of its addresses as the service lets one address have,
// each of which sends opening (the start of a head, a head with the start of a long body, or
// nothing) and then nothing more, and opens a new one as soon as the service closes one. It opens
// them one after the other, as a burst of them all would overflow the listening socket's queue.
class SlotTaker : public QObject
{
public:
    SlotTaker(quint16 port, const QStringList& addresses, const QByteArray& opening)
        : m_port(port)
        , m_opening(opening)
    {
        for (const QString& address : addresses) {
            for (int i = 0; i < VelaHttpLimits::maxConnectionsPerAddress; ++i)
                m_toOpen.append(QHostAddress(address));
        }
        openNext();
    }

    ~SlotTaker() override
    {
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->disconnect(this);
    }

    int reopened() const { return m_reopened; }

private:
    void open(const QHostAddress& address)
    {
        auto* socket = new QTcpSocket(this);
        socket->bind(address);
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            socket->write(m_opening);
            openNext();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, address] {
            socket->disconnect(this);
            socket->deleteLater();
            ++m_reopened;
            open(address);
        });
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    void openNext()
    {
        if (!m_toOpen.isEmpty())
            open(m_toOpen.takeFirst());
    }

    const quint16 m_port;
    const QByteArray m_opening;
    QList<QHostAddress> m_toOpen;
    int m_reopened = 0;
};

// The connections' timing record as a row needs it, until the row ends however it ends.
class ConnectionTiming
{
public:
    explicit ConnectionTiming(const std::function<void(VelaWebsocket::Timing&)>& shorten)
    {
        shorten(VelaWebsocket::timing());
    }
    ~ConnectionTiming() { VelaWebsocket::timing() = VelaWebsocket::Timing(); }
    Q_DISABLE_COPY(ConnectionTiming)
};

// ---- End of the slots' helpers ----

} // namespace

class TestVelaRovaAttacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void folderSettingsOverHttp_data();
    void folderSettingsOverHttp();
    void symlinksInTheQueue();
    void foreignHost_data();
    void foreignHost();
    void badHeads_data();
    void badHeads();
    void plantedPage();
    void orderPictures_data();
    void orderPictures();
    void sessionNeverInTheLog();
    void quantityOutOfRange_data();
    void quantityOutOfRange();
    void operatorReads_data();
    void operatorReads();
    void throttlingFromManyAddresses();
    void successOfAnotherAccount();
    void parallelWrongLogins_data();
    void parallelWrongLogins();
    void kioskKeyEvictingOthers();

    void outlineBounds_data();
    void outlineBounds();
    void tracedCutBounds_data();
    void tracedCutBounds();

    // Slots
    void slotsTakenWhileAKioskOrders_data();
    void slotsTakenWhileAKioskOrders();
    void trickledHeadClosedAtItsDeadline();

private:
    // Guessing goes by a clock that stands still, so that no block ends while a row runs.
    void freezeClock();
    Client::Response logIn(const QByteArray& body, const char* from);
    Client::Response call(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                          const Headers& headers = Headers());

    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<Client> m_client;
    // Stored before every row; must be there whole after it.
    QString m_order;
    QByteArray m_photo;
    QByteArray m_configuration;
};

void TestVelaRovaAttacks::initTestCase()
{
    QVERIFY(!VelaRovaTestServer::accessKey().isEmpty());
}

void TestVelaRovaAttacks::init()
{
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
    m_order = newId();
    m_photo = VelaRovaTestServer::picture("JPEG", 30, 20);
    const QString folder = VelaRovaTestServer::queueDirectory() + '/' + m_order + ".done";
    QVERIFY(QDir().mkpath(folder));
    writeTestFile(folder + "/photo.jpg", m_photo);
    writeTestFile(folder + "/photo.webp", VelaRovaTestServer::picture("WEBP", 30, 20));
    writeTestFile(folder + "/photo.heic", VelaRovaTestServer::picture("HEIF", 30, 20));
    writeTestFile(folder + "/order.json", R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "photo.jpg"}]},
        {"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "photo.webp"}, {"file": "photo.heic"}]},
        {"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "page.png"}, {"file": "page.html"}]}])");
    // Listed by the order, but no picture: a page planted under a picture's name and under its own.
    writeTestFile(folder + "/page.png", "<html><script>alert(1)</script></html>");
    writeTestFile(folder + "/page.html", "<html><script>alert(1)</script></html>");
    writeTestFile(folder + "/unlisted.jpg", m_photo);
    m_configuration = call("GET", "/config").body;
    QVERIFY(!m_configuration.isEmpty());
}

void TestVelaRovaAttacks::cleanup()
{
    m_server->api()->setOperatorLoginRequired(false);
    const QString folder = VelaRovaTestServer::queueDirectory() + '/' + m_order + ".done";
    QCOMPARE(readTestFile(folder + "/photo.jpg"), m_photo);
    const auto fresh = m_server->connect();
    QCOMPARE(fresh->get(VelaRovaTestServer::path("/status")).statusCode, 200);
    QCOMPARE(fresh->get(VelaRovaTestServer::path("/config")).body, m_configuration);
    m_client.reset();
    m_server.reset();
    QDir(folder).removeRecursively();
}

Client::Response TestVelaRovaAttacks::call(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                           const Headers& headers)
{
    if (!m_client->isConnected())
        m_client = m_server->connect();
    return m_client->request(method, VelaRovaTestServer::path(path), body, headers);
}

void TestVelaRovaAttacks::freezeClock()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_server->api()->clock().set([now] { return now; });
}

Client::Response TestVelaRovaAttacks::logIn(const QByteArray& body, const char* from)
{
    Client client;
    client.setLocalAddress(QHostAddress(QString::fromLatin1(from)));
    if (!client.connectToServer(m_server->port()))
        return Client::Response();
    return client.post(VelaRovaTestServer::path("/account/session"), body, {{"Content-Type", json}});
}

// The folders are the settings file's alone: over HTTP a change is refused, whatever it names.
void TestVelaRovaAttacks::folderSettingsOverHttp_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("queue emptied: the file system as web root") << "queueDirectory"
                                                                << "";
    QTest::newRow("queue pointed at a decoy") << "queueDirectory" << QDir::tempPath();
    QTest::newRow("sessions pointed at the home") << "sessionDirectory" << QDir::homePath();
    QTest::newRow("log made relative") << "logDirectory"
                                       << "log";
    QTest::newRow("log moved away") << "logDirectory" << QDir::tempPath() + "/elsewhere";
}

void TestVelaRovaAttacks::folderSettingsOverHttp()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable("VelaRovaServer::configResponse() refused: " + key + " set in the settings file only"));
    const QByteArray body = QJsonDocument(QJsonObject{{key, value}, {"stickerCutIncrease", 3}}).toJson();
    const Client::Response response = call("POST", "/config", body, {{"Content-Type", json}});
    QCOMPARE(response.statusCode, 400);
    QCOMPARE(errorCode(response), 17);
    // Nothing of the map was taken, not even its other keys.
    QCOMPARE(call("GET", "/config").body, m_configuration);
    // What GET gave may be sent back as it is.
    QCOMPARE(call("POST", "/config", m_configuration, {{"Content-Type", json}}).statusCode, 204);
}

// A link planted in the queue, named like an order or inside one, is never followed: not listed,
// not served, not copied by a reprint, not emptied by a deletion.
void TestVelaRovaAttacks::symlinksInTheQueue()
{
    const QTemporaryDir elsewhere;
    writeTestFile(elsewhere.filePath("secret.jpg"), "secret");
    const QString queue = VelaRovaTestServer::queueDirectory();
    const QString linked = newId();
    QVERIFY(QFile::link(elsewhere.path(), queue + '/' + linked + ".done"));
    QVERIFY(QFile::link(elsewhere.filePath("secret.jpg"), queue + '/' + m_order + ".done/secret.jpg"));

    const QByteArray listing = call("GET", "/queue").body;
    QVERIFY(!listing.contains(linked.toUtf8()));
    QVERIFY(!listing.contains("secret.jpg"));
    QCOMPARE(call("GET", "/queue/" + linked.toUtf8() + ".done/secret.jpg").statusCode, 404);
    QCOMPARE(call("GET", "/queue/" + m_order.toUtf8() + ".done/secret.jpg").statusCode, 404);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("is a symbolic link, not a folder of the service; left alone$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not delete order"));
    QCOMPARE(call("DELETE", "/queue", QByteArray(), {{"rovaId", linked.toUtf8()}}).statusCode, 204);
    QCOMPARE(readTestFile(elsewhere.filePath("secret.jpg")), QByteArray("secret"));

    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
    const QByteArray reprint = R"({"cmd": "print", "login": ")" + QByteArray(VelaRovaTestServer::login)
        + R"(", "password": ")" + VelaRovaTestServer::password + R"(", "apiAccessKey": ")"
        + VelaRovaTestServer::accessKey().toUtf8() + R"("})";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No finished order"));
    QCOMPARE(call("POST", "/queue", reprint, {{"rovaId", linked.toUtf8()}, {"Content-Type", json}}).statusCode, 400);
    QCOMPARE(call("POST", "/queue", reprint, {{"rovaId", m_order.toUtf8()}, {"Content-Type", json}}).statusCode, 204);
    QCOMPARE(enqueued.size(), 1);
    const QString copy = queue + '/' + enqueued.first().first().toString();
    QCOMPARE(
        QDir(copy).entryList(QDir::Files | QDir::System, QDir::Name),
        (QStringList{"order.json", "page.html", "page.png", "photo.heic", "photo.jpg", "photo.webp", "unlisted.jpg"}));
    QDir(copy).removeRecursively();
    QFile::remove(queue + '/' + linked + ".done");
}

// A page of another site whose name was pointed at this machine sends its own name as Host, and
// an Origin to match: it is answered 421 and its request goes nowhere.
void TestVelaRovaAttacks::foreignHost_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");

    const QByteArray command = R"({"cmd": "disableService"})";
    const QByteArray change = R"({"stickerCutIncrease": 7})";
    const QByteArray rebound = "rebound.example";
    QTest::newRow("command from a rebound name")
        << QByteArray("POST") << QByteArray("/status") << command << rebound << 421;
    QTest::newRow("configuration from a rebound name")
        << QByteArray("POST") << QByteArray("/config") << change << rebound + ":PORT" << 421;
    QTest::newRow("reading the orders from a rebound name")
        << QByteArray("GET") << QByteArray("/queue") << QByteArray() << rebound << 421;
    QTest::newRow("the page from a rebound name")
        << QByteArray("GET") << QByteArray("") << QByteArray() << rebound << 421;
    QTest::newRow("loopback name on another port")
        << QByteArray("POST") << QByteArray("/config") << change << QByteArray("localhost:1") << 421;
    QTest::newRow("loopback address as a prefix")
        << QByteArray("POST") << QByteArray("/status") << command << QByteArray("127.0.0.1.rebound.example") << 421;
    QTest::newRow("own address with the port")
        << QByteArray("GET") << QByteArray("/status") << QByteArray() << QByteArray("127.0.0.1:PORT") << 200;
    QTest::newRow("own IPv6 address") << QByteArray("GET") << QByteArray("/status") << QByteArray()
                                      << QByteArray("[::1]:PORT") << 200;
    QTest::newRow("own name") << QByteArray("GET") << QByteArray("/status") << QByteArray() << QByteArray("LOCALHOST")
                              << 200;
}

void TestVelaRovaAttacks::foreignHost()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    host.replace("PORT", QByteArray::number(m_server->port()));
    QSignalSpy commands(m_server->api(), &VelaRovaServer::enableService);
    if (status == 421)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("421 Misdirected Request, closing the connection$"));

    const QByteArray target = path.isEmpty() ? QByteArray("/") : VelaRovaTestServer::path(path);
    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
    QVERIFY(m_client->sendRaw(request));
    const Client::Response response = m_client->readResponse();

    QCOMPARE(response.statusCode, status);
    if (status == 421) {
        if (!path.isEmpty())
            QCOMPARE(errorCode(response), 18);
        QCOMPARE(response.header("Connection").toLower(), QByteArray("close"));
        QVERIFY(m_client->waitForDisconnected());
    }
    QCOMPARE(commands.size(), 0);
}

// A head the service cannot take whole is refused before anything of the request is done, and the
// client is told that the connection ends: its next request would go into a closed socket.
void TestVelaRovaAttacks::badHeads_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("warning");

    const QByteArray config = VelaRovaTestServer::path("/config");
    const QByteArray change = R"({"stickerCutIncrease": 9})";
    // Cut at the NUL, the rest of the head would go and the body pass for a request of its own.
    const QByteArray smuggled = "POST " + config + " HTTP/1.1\r\nHost: localhost\r\nX-A: 1" + QByteArray(1, '\0')
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(change.size()) + "\r\n\r\n"
        + change;
    QTest::newRow("NUL in the head") << smuggled << 400 << "400 Bad Request, closing the connection";
    QTest::newRow("escape in the head") << QByteArray(
        "GET / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: \x1b]0;x\x07\r\n\r\n")
                                        << 400 << "400 Bad Request, closing the connection";
    // Refused from its head; a body of this size is never read.
    QTest::newRow("large upload without a session") << "POST " + VelaRovaTestServer::path("/photos/p.png")
            + " HTTP/1.1\r\nHost: localhost\r\nrovaId: " + newId().toUtf8()
            + "\r\nContent-Type: image/png\r\nContent-Length: 1048576\r\n\r\n"
                                                    << 401 << QString();
}

void TestVelaRovaAttacks::badHeads()
{
    QFETCH(QByteArray, request);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning) + "$"));
    QVERIFY(m_client->sendRaw(request));
    const Client::Response response = m_client->readResponse();
    QTEST(response.statusCode, "status");
    QCOMPARE(response.header("Connection").toLower(), QByteArray("close"));
    QVERIFY(m_client->waitForDisconnected());
    QVERIFY(m_client->pending().isEmpty());
}

// A customer session cannot plant a page that the service would serve from its own origin: an
// upload is stored only under a name that says what it is, whatever type it claims.
void TestVelaRovaAttacks::plantedPage()
{
    const QString session = m_server->openSession();
    const QByteArray script = R"(<svg xmlns="http://www.w3.org/2000/svg"><script>fetch("/config")</script></svg>)";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VelaRovaServer::photosResponse\\("));
    const Client::Response upload =
        call("POST", "/photos/x.html", script, {{"rovaId", session.toUtf8()}, {"Content-Type", "image/svg+xml"}});
    QCOMPARE(upload.statusCode, 400);
    QCOMPARE(errorCode(upload), 6);
    QVERIFY(!QFile::exists(VelaRovaTestServer::sessionDirectory() + '/' + session + "/x.html"));
    QCOMPARE(call("GET", "/account/session", QByteArray(), {{"rovaId", session.toUtf8()}}).statusCode, 200);
}

// The pictures of an order, for the page's thumbnails: only those the order lists, only real
// pictures, under their verified type and marked so that nothing in them runs.
void TestVelaRovaAttacks::orderPictures_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");

    QTest::newRow("a picture of the order")
        << QByteArray("photo.jpg") << QByteArray() << 200 << QByteArray("image/jpeg");
    QTest::newRow("a WebP picture") << QByteArray("photo.webp") << QByteArray() << 200 << QByteArray("image/webp");
    QTest::newRow("a HEIC picture") << QByteArray("photo.heic") << QByteArray() << 200 << QByteArray("image/heic");
    QTest::newRow("a page under a picture's name") << QByteArray("page.png") << QByteArray() << 404 << QByteArray();
    QTest::newRow("a page under its own name") << QByteArray("page.html") << QByteArray() << 404 << QByteArray();
    QTest::newRow("a picture the order does not list")
        << QByteArray("unlisted.jpg") << QByteArray() << 404 << QByteArray();
    QTest::newRow("the order file") << QByteArray("order.json") << QByteArray() << 404 << QByteArray();
    QTest::newRow("read by a foreign page")
        << QByteArray("photo.jpg") << QByteArray("http://shop.example") << 403 << QByteArray();
}

void TestVelaRovaAttacks::orderPictures()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, origin);
    QFETCH(int, status);
    Headers headers;
    if (!origin.isEmpty())
        headers.append({"Origin", origin});

    const Client::Response response =
        m_client->request("GET", "/queue/" + m_order.toUtf8() + ".done/" + file, QByteArray(), headers);

    QCOMPARE(response.statusCode, status);
    if (status == 200) {
        const QString folder = VelaRovaTestServer::queueDirectory() + '/' + m_order + ".done/";
        QCOMPARE(response.body, readTestFile(folder + QString::fromLatin1(file)));
        QTEST(response.header("Content-Type"), "type");
        QCOMPARE(response.header("X-Content-Type-Options"), QByteArray("nosniff"));
        QCOMPARE(response.header("Content-Security-Policy"), QByteArray("sandbox"));
    }
}

// Whoever reads the log must not find a live session in it: heads, bodies and query strings that
// carry one go to the log as routes and sizes.
void TestVelaRovaAttacks::sessionNeverInTheLog()
{
    const LogCapture log;
    const QByteArray session = m_server->openSession().toUtf8();
    QVERIFY(!session.isEmpty());
    const QByteArray png = VelaRovaTestServer::picture("PNG");
    QCOMPARE(call("POST", "/photos/p.png", png, {{"rovaId", session}, {"Content-Type", "image/png"}}).statusCode, 200);
    // A preview too large to make logs its refusal; the session rides in its query.
    QCOMPARE(call("GET", "/photos/p.png?rovaId=" + session + "&width=90000&height=90000").statusCode, 400);
    QCOMPARE(
        call("POST", "/firmware", "image " + session, {{"operatorId", session}, {"Content-Type", "x/y"}}).statusCode,
        204);
    const QByteArray unfinished = "GET /index.html HTTP/1.1\r\nHost: localhost\r\noperatorId: " + session;
    QVERIFY(m_client->sendRaw(unfinished));
    QVERIFY(log.waitFor(QtDebugMsg, QString("Header incomplete: %1 bytes").arg(unfinished.size())));
    m_client.reset();
    QVERIFY(!log.texts().isEmpty());
    for (const QString& text : log.texts())
        QVERIFY2(!text.contains(QString::fromUtf8(session)), qPrintable(text));
}

// An order for a million copies, or for minus five, holds the machine or means nothing: refused
// with its reason, and the session with its uploads stays for a corrected order.
void TestVelaRovaAttacks::quantityOutOfRange_data()
{
    QTest::addColumn<QByteArray>("qty");
    QTest::addColumn<int>("status");

    QTest::newRow("a million") << QByteArray("1000000") << 400;
    QTest::newRow("one more than allowed") << QByteArray("101") << 400;
    QTest::newRow("negative") << QByteArray("-5") << 400;
    QTest::newRow("beyond any integer") << QByteArray("3e38") << 400;
    QTest::newRow("none") << QByteArray("0") << 400;
    QTest::newRow("a fraction") << QByteArray("2.5") << 400;
    QTest::newRow("a flag") << QByteArray("true") << 400;
    QTest::newRow("a word") << QByteArray("\"many\"") << 400;
    QTest::newRow("the most allowed") << QByteArray("100") << 200;
    QTest::newRow("as text") << QByteArray("\"3\"") << 200;
}

void TestVelaRovaAttacks::quantityOutOfRange()
{
    QFETCH(QByteArray, qty);
    QFETCH(int, status);
    QCOMPARE(VelaSettings::instance()->maxQuantity(), 100);
    const QByteArray session = m_server->openSession().toUtf8();
    QCOMPARE(call("POST", "/photos/p.png", VelaRovaTestServer::picture("PNG"),
                  {{"rovaId", session}, {"Content-Type", "image/png"}})
                 .statusCode,
             200);
    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
    if (status == 400)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("qty must be a whole number from 1 to 100"));

    const QByteArray order = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "p.png", "qty": )" + qty + "}]}]";
    const Client::Response response = call("POST", "/orders", order, {{"rovaId", session}, {"Content-Type", json}});

    QCOMPARE(response.statusCode, status);
    if (status == 400) {
        QCOMPARE(errorCode(response), 7);
        QVERIFY(VelaRovaTestServer::json(response).object().value("message").toString().contains("qty"));
        QCOMPARE(enqueued.size(), 0);
        QVERIFY(QFile::exists(VelaRovaTestServer::sessionDirectory() + '/' + session + "/p.png"));
        return;
    }
    QTRY_COMPARE(enqueued.size(), 1);
    QDir(VelaRovaTestServer::queueDirectory() + '/' + session).removeRecursively();
}

// With the service reachable from the network, what customers ordered, the configuration and the
// whole status are an operator's to read: not anyone's, not a kiosk's.
void TestVelaRovaAttacks::operatorReads_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<int>("status");

    const QList<QPair<const char*, QByteArray>> reads{
        {"the orders", VelaRovaTestServer::path("/queue")},
        {"a photo of an order", "/queue/ORDER.done/photo.jpg"},
        {"the configuration", VelaRovaTestServer::path("/config")},
        {"the whole status", VelaRovaTestServer::path("/status?elements=all")},
        {"the whole status among others", VelaRovaTestServer::path("/status?elements=printerStatus,all")},
    };
    for (const auto& read : reads) {
        QTest::addRow("%s without a session", read.first) << read.second << QByteArray() << 401;
        QTest::addRow("%s with a kiosk's session", read.first) << read.second << QByteArray("kiosk") << 401;
        QTest::addRow("%s with an operator's session", read.first) << read.second << QByteArray("operator") << 200;
    }
    QTest::newRow("the printer's state without a session")
        << VelaRovaTestServer::path("/status?elements=basic") << QByteArray() << 200;
}

void TestVelaRovaAttacks::operatorReads()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, session);
    QFETCH(int, status);
    path.replace("ORDER", m_order.toUtf8());
    Headers headers;
    if (session == "kiosk")
        headers.append({"operatorId", m_server->openSession().toUtf8()});
    if (session == "operator")
        headers.append({"operatorId", m_server->openOperatorSession().toUtf8()});
    m_server->api()->setOperatorLoginRequired(true);
    if (status == 401)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without an operator session refused$"));

    const Client::Response response = m_client->request("GET", path, QByteArray(), headers);

    QCOMPARE(response.statusCode, status);
    if (status == 401) {
        QCOMPARE(errorCode(response), 5);
        QVERIFY(!response.body.contains(m_order.toUtf8()));
    } else if (path.endsWith(".jpg")) {
        QCOMPARE(response.body, m_photo);
    } else if (path.endsWith("/queue")) {
        QVERIFY(response.body.contains(m_order.toUtf8()));
    } else if (path.endsWith("/config")) {
        QCOMPARE(response.body, m_configuration);
    }
}

// Fifty addresses with four guesses each at one login: the login is held up after as many
// failures as one address may have, and the kiosk that logged in before goes on logging in.
void TestVelaRovaAttacks::throttlingFromManyAddresses()
{
    freezeClock();
    const QByteArray right = VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password,
                                                           VelaRovaTestServer::accessKey());
    QCOMPARE(logIn(right, "127.0.0.1").statusCode, 200);
    int checked = 0;
    int refused = 0;
    for (int address = 1; address <= 50; ++address) {
        Client guesser;
        guesser.setLocalAddress(QHostAddress(QString("127.0.1.%1").arg(address)));
        QVERIFY(guesser.connectToServer(m_server->port()));
        for (int guess = 0; guess < 4; ++guess) {
            countLogin(
                guesser.post(VelaRovaTestServer::path("/account/session"), wrongLogin(guess), {{"Content-Type", json}}),
                checked, refused);
        }
    }
    QCOMPARE(checked, VelaLoginThrottle::freeFailures);
    QCOMPARE(refused, 200 - checked);
    QCOMPARE(logIn(right, "127.0.1.7").statusCode, 429);
    QCOMPARE(logIn(right, "127.0.0.1").statusCode, 200);
}

// A guesser who holds an account of its own cannot wipe its record with a login of that account.
void TestVelaRovaAttacks::successOfAnotherAccount()
{
    freezeClock();
    const QByteArray own = VelaRovaTestServer::loginBody(
        VelaRovaTestServer::operatorLogin, VelaRovaTestServer::operatorPassword, VelaRovaTestServer::accessKey());
    const char* const guesser = "127.0.3.1";
    for (int guess = 0; guess < VelaLoginThrottle::freeFailures; ++guess) {
        QCOMPARE(logIn(own, guesser).statusCode, 200);
        QCOMPARE(logIn(wrongLogin(guess), guesser).statusCode, 403);
    }
    QCOMPARE(logIn(wrongLogin(0), guesser).statusCode, 429);
    QCOMPARE(logIn(own, guesser).statusCode, 429);
}

// Guesses sent all at once are held up while those taken are still being checked: no more are
// checked than one address may fail.
void TestVelaRovaAttacks::parallelWrongLogins_data()
{
    QTest::addColumn<int>("addresses");
    QTest::newRow("from one address") << 1;
    QTest::newRow("from 48 addresses") << 48;
}

void TestVelaRovaAttacks::parallelWrongLogins()
{
    QFETCH(int, addresses);
    freezeClock();
    std::vector<std::unique_ptr<Client>> guessers;
    for (int guess = 0; guess < 48; ++guess) {
        auto guesser = std::make_unique<Client>();
        guesser->setLocalAddress(QHostAddress(QString("127.0.2.%1").arg(1 + guess % addresses)));
        QVERIFY(guesser->connectToServer(m_server->port()));
        guessers.push_back(std::move(guesser));
    }
    for (int guess = 0; guess < 48; ++guess) {
        QVERIFY(guessers.at(size_t(guess))
                    ->sendRequest("POST", VelaRovaTestServer::path("/account/session"), wrongLogin(guess),
                                  {{"Content-Type", json}}));
    }
    int checked = 0;
    int refused = 0;
    for (auto& guesser : guessers)
        countLogin(guesser->readResponse(), checked, refused);
    QCOMPARE(checked, VelaLoginThrottle::freeFailures);
    QCOMPARE(refused, 48 - checked);
}

// The holder of one kiosk's key logs in again and again: it ends its own oldest sessions, never
// those opened with another key.
void TestVelaRovaAttacks::kioskKeyEvictingOthers()
{
    const QString otherKey = VelaCredentials().addClient("Kiosk at the exit");
    const QByteArray victimLogin =
        VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password, otherKey);
    const QString victim = VelaRovaTestServer::json(logIn(victimLogin, "127.0.0.1"))
                               .object()
                               .value("session")
                               .toObject()
                               .value("rovaId")
                               .toString();
    QVERIFY(!victim.isEmpty());
    const QByteArray upload = VelaRovaTestServer::picture("PNG");
    QCOMPARE(
        call("POST", "/photos/p.png", upload, {{"rovaId", victim.toUtf8()}, {"Content-Type", "image/png"}}).statusCode,
        200);

    QStringList flood;
    const int logins = VelaSessionList::maxSessionsPerClient + 8;
    for (int i = 0; i < logins; ++i)
        flood << m_server->openSession();
    QVERIFY(!flood.contains(QString()));

    const auto alive = [this](const QString& id) {
        return call("GET", "/account/session", QByteArray(), {{"rovaId", id.toUtf8()}}).statusCode == 200;
    };
    QVERIFY(alive(victim));
    QCOMPARE(readTestFile(VelaRovaTestServer::sessionDirectory() + '/' + victim + "/p.png"), upload);
    QVERIFY(!alive(flood.first()));
    QVERIFY(!alive(flood.at(logins - VelaSessionList::maxSessionsPerClient - 1)));
    QVERIFY(alive(flood.at(logins - VelaSessionList::maxSessionsPerClient)));
    QVERIFY(alive(flood.last()));
    QVERIFY(VelaCredentials().removeClient(VelaCredentials::keyDigest(otherKey)));
}

// Outlines that would keep the knife busy for minutes: a curve through a far point is cut only
// where it lies on the sheet, and one that needs more knife commands than a sheet takes is
// refused at upload, or at the order when it reached the session another way.
void TestVelaRovaAttacks::outlineBounds_data()
{
    QTest::addColumn<QByteArray>("paths");
    QTest::addColumn<bool>("uploaded");
    QTest::addColumn<int>("status");

    const QByteArray farCurve = "M525 598 Q525 800000 170 598";
    QTest::newRow("far control point") << farCurve << true << 200;
    QTest::newRow("two far control points") << farCurve + " M600 600 Q-900000 600 700 700" << true << 200;
    QByteArray circles;
    for (int i = 0; i < 600; ++i)
        circles += "M922,20 a600,600 0 1,0 1,0 ";
    QTest::newRow("more knife commands than a sheet takes, uploaded") << circles << true << 400;
    QTest::newRow("more knife commands than a sheet takes, ordered") << circles << false << 400;
}

void TestVelaRovaAttacks::outlineBounds()
{
    QFETCH(QByteArray, paths);
    QFETCH(bool, uploaded);
    QFETCH(int, status);
    const QByteArray outline =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1844 1240\"><path d=\"" + paths + "\"/></svg>";
    const QByteArray session = m_server->openSession().toUtf8();
    const QString folder = VelaRovaTestServer::sessionDirectory() + '/' + session;
    QCOMPARE(call("POST", "/photos/p.png", VelaRovaTestServer::picture("PNG"),
                  {{"rovaId", session}, {"Content-Type", "image/png"}})
                 .statusCode,
             200);
    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
    const QRegularExpression reason("'cut.svg' cannot be cut as drawn: it needs more than 200000 knife commands");
    if (uploaded) {
        if (status == 400)
            QTest::ignoreMessage(QtWarningMsg, reason);
        const Client::Response upload =
            call("POST", "/photos/cut.svg", outline, {{"rovaId", session}, {"Content-Type", "image/svg+xml"}});
        QCOMPARE(upload.statusCode, status);
        if (status == 400) {
            QCOMPARE(errorCode(upload), 6);
            QVERIFY(reason.match(VelaRovaTestServer::json(upload).object().value("message").toString()).hasMatch());
            QVERIFY(!QFile::exists(folder + "/cut.svg"));
            QVERIFY(QFile::exists(folder + "/p.png"));
            return;
        }
        QVERIFY(KAV_StickerCutPath(folder + "/cut.svg", "cut.svg", 0, QSize(1844, 1240)).cutCommandCount() < 1000);
    } else {
        writeTestFile(folder + "/cut.svg", outline);
        QTest::ignoreMessage(QtWarningMsg, reason);
    }

    const QByteArray order = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "p.png", "cutMode": "cut.svg"}]}])";
    const Client::Response response = call("POST", "/orders", order, {{"rovaId", session}, {"Content-Type", json}});
    QCOMPARE(response.statusCode, status);
    if (status == 400) {
        QCOMPARE(errorCode(response), 7);
        QVERIFY(reason.match(VelaRovaTestServer::json(response).object().value("message").toString()).hasMatch());
        QCOMPARE(enqueued.size(), 0);
        QVERIFY(QFile::exists(folder + "/p.png"));
        return;
    }
    QTRY_COMPARE(enqueued.size(), 1);
    QDir(VelaRovaTestServer::queueDirectory() + '/' + session).removeRecursively();
}

// A picture of fine detail traces into a cut of tens of thousands of small outlines: the order is
// refused while the session keeps the picture. A plain picture traces as ever.
void TestVelaRovaAttacks::tracedCutBounds_data()
{
    QTest::addColumn<int>("pitch");
    QTest::addColumn<int>("status");

    QTest::newRow("twenty thousand squares") << 10 << 400;
    QTest::newRow("forty squares") << 200 << 200;
}

void TestVelaRovaAttacks::tracedCutBounds()
{
    QFETCH(int, pitch);
    QFETCH(int, status);
    QImage squares(1744, 1140, QImage::Format_RGB32);
    squares.fill(Qt::white);
    QPainter painter(&squares);
    for (int y = 0; y + 7 <= squares.height(); y += pitch) {
        for (int x = 0; x + 7 <= squares.width(); x += pitch)
            painter.fillRect(x, y, pitch * 7 / 10, pitch * 7 / 10, Qt::black);
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && squares.save(&buffer, "PNG"));
    const QByteArray session = m_server->openSession().toUtf8();
    QCOMPARE(call("POST", "/photos/p.png", png, {{"rovaId", session}, {"Content-Type", "image/png"}}).statusCode, 200);
    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
    const QRegularExpression reason("'p.png' traced for the cut mode 'white' needs more than 200000 knife commands");
    if (status == 400)
        QTest::ignoreMessage(QtWarningMsg, reason);

    const QByteArray order =
        R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "p.png", "cutMode": "white", "cutIncrease": 0}]}])";
    // The picture is traced before the answer, seconds under the sanitizers on a loaded machine.
    QVERIFY(m_client->sendRequest("POST", VelaRovaTestServer::path("/orders"), order,
                                  {{"rovaId", session}, {"Content-Type", json}}));
    const Client::Response response = m_client->readResponse(false, 120000);
    QCOMPARE(response.statusCode, status);
    if (status == 400) {
        QCOMPARE(errorCode(response), 7);
        QVERIFY(reason.match(VelaRovaTestServer::json(response).object().value("message").toString()).hasMatch());
        QCOMPARE(enqueued.size(), 0);
        QVERIFY(QFile::exists(VelaRovaTestServer::sessionDirectory() + '/' + session + "/p.png"));
        return;
    }
    QTRY_COMPARE(enqueued.size(), 1);
    QDir(VelaRovaTestServer::queueDirectory() + '/' + session).removeRecursively();
}

// ---- Slots ----

// A local process takes every connection slot the service has, 64 of them from the kiosk's own
// address, in one way or another, and takes back each one the service closes; the kiosk, one
// connection per request from 127.0.0.1, still logs in, uploads and orders.
void TestVelaRovaAttacks::slotsTakenWhileAKioskOrders_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QByteArray>("opening");

    const QStringList withTheKiosks{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
    const QStringList others{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    const QByteArray head = "GET " + VelaRovaTestServer::path("/status") + " HTTP/1.1\r\nHost: localhost\r\n";
    const QByteArray body = "POST " + VelaRovaTestServer::path("/account/session")
        + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{";
    QTest::newRow("slowloris from the kiosk's address") << withTheKiosks << head;
    QTest::newRow("slowloris from other addresses") << others << head;
    QTest::newRow("idle flood from the kiosk's address") << withTheKiosks << QByteArray();
    QTest::newRow("slow bodies from the kiosk's address") << withTheKiosks << body;
}

void TestVelaRovaAttacks::slotsTakenWhileAKioskOrders()
{
    QFETCH(QStringList, addresses);
    QFETCH(QByteArray, opening);
    m_client.reset();
    VelaWebserver* webserver = m_server->webserver();
    QTRY_COMPARE(webserver->connectionCount(), 0);
    const SlotTaker taker(m_server->port(), addresses, opening);
    // One connection after the other, which takes a while on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(webserver->connectionCount(), VelaHttpLimits::maxConnections, 60000);
    // The taker has held them for a while, as one that means it does.
    const auto taken = webserver->findChildren<VelaWebsocket*>();
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(taken.begin(), taken.end(), [](auto* c) { return c->isYoung(); }), 10000);
    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);

    const auto kiosk = [this](const QByteArray& method, const QByteArray& path, const QByteArray& body,
                              const Headers& headers) {
        return m_server->connect()->request(method, VelaRovaTestServer::path(path), body, headers);
    };
    const Client::Response login =
        kiosk("POST", "/account/session",
              VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password,
                                            VelaRovaTestServer::accessKey()),
              {{"Content-Type", json}});
    QCOMPARE(login.statusCode, 200);
    const QByteArray session =
        VelaRovaTestServer::json(login).object().value("session").toObject().value("rovaId").toString().toUtf8();
    const QByteArray photo = VelaRovaTestServer::picture("PNG", 300, 200);
    QCOMPARE(kiosk("POST", "/photos/p.png", photo, {{"rovaId", session}, {"Content-Type", "image/png"}}).statusCode,
             200);
    const QByteArray order = R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "p.png"}]}])";
    QCOMPARE(kiosk("POST", "/orders", order, {{"rovaId", session}, {"Content-Type", json}}).statusCode, 200);

    QTRY_COMPARE(enqueued.size(), 1);
    const QString queued = VelaRovaTestServer::queueDirectory() + '/' + session;
    QCOMPARE(readTestFile(queued + "/p.png"), photo);
    // The kiosk's connections took the places of the taker's, which took them back.
    QVERIFY(taker.reopened() >= 3);
    QTRY_COMPARE(webserver->connectionCount(), VelaHttpLimits::maxConnections);
    QDir(queued).removeRecursively();
}

// A head that comes a byte at a time never completes in time: it is answered 408 at its deadline
// and closed, however steadily the bytes come.
void TestVelaRovaAttacks::trickledHeadClosedAtItsDeadline()
{
    const ConnectionTiming timing([](VelaWebsocket::Timing& t) { t.headMs = 300; });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("408 Request Timeout, closing the connection$"));
    const QByteArray head = "GET " + VelaRovaTestServer::path("/status")
        + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: a client that takes its time, a byte every 20 ms\r\n\r\n";
    VelaTestTrickle trickle(*m_client, head);

    const Client::Response response = m_client->readResponse();
    QCOMPARE(response.statusCode, 408);
    QCOMPARE(response.header("Connection").toLower(), QByteArray("close"));
    QVERIFY(m_client->waitForDisconnected());
    QVERIFY(!trickle.done());
}

VELA_TEST_MAIN(TestVelaRovaAttacks)
#include "tst_velarovaattacks.moc"
