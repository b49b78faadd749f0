// "/metrics": who may read it, what it says of the devices and the requests, and that promtool
// accepts what the server sends.
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaWebserver.h"

#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>

namespace {

using Client = VelaTestHttpClient;
using Headers = VelaTestHttpClient::Headers;

// The value of the sample written exactly as series (name and labels); NaN when the page has none.
double sample(const QByteArray& page, const QByteArray& series)
{
    // HELP and TYPE lines start with '#', so they cannot match a series name.
    for (const QByteArray& line : page.split('\n')) {
        // The blank after the series makes the match whole: "vela_orders_accepted_total" does not
        // find a longer name that starts the same, and a bare name does not find its labelled
        // samples.
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    }
    // NaN spoils a later comparison with a number, so a series that is missing from the page fails
    // the test instead of passing as 0.
    return qQNaN();
}

// Empty when promtool exits with 0; otherwise what it printed, so that a failed comparison shows
// the complaint itself.
QString promtoolComplaint(const QByteArray& page)
{
    QProcess promtool;
    promtool.start("promtool", {"check", "metrics"});
    promtool.write(page);
    // promtool reads the page from standard input up to its end; with the channel left open it
    // would wait for more until the timeout.
    promtool.closeWriteChannel();
    // This is also the way out when promtool could not be started, so a machine without it fails
    // the check rather than skipping it.
    if (!promtool.waitForFinished(60000))
        return "promtool did not finish: " + promtool.errorString();
    return promtool.exitCode() == 0 ? QString()
                                    : QString::fromUtf8(promtool.readAll() + promtool.readAllStandardError());
}

// An address of this machine that is not a loopback one: a client connecting to it is "remote".
QHostAddress outsideAddress()
{
    // The first IPv4 address that fits is taken; a null address tells the caller that there is
    // none.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return QHostAddress();
}

} // namespace

// The slots share one server, whose counters keep growing from slot to slot. The tests therefore
// read a counter before and after a request and compare the difference, or ask only for a minimum.
class TestVelaRovaMetrics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void localReaderGetsThePage();
    void otherMethodsAreRefused();
    void readersFromElsewhere_data();
    void readersFromElsewhere();
    void addressLists_data();
    void addressLists();
    void deviceReportsBecomeStatesAndFaults();
    void acceptedOrdersAreCounted();
    void pageFilesAreCounted_data();
    void pageFilesAreCounted();

private:
    QByteArray page(Client& client);

    // Declared before the client, so it is destroyed after it: the connection goes first, then the
    // server.
    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<Client> m_client;
};

void TestVelaRovaMetrics::initTestCase()
{
    // A failure here stops the whole run, as Qt Test runs no test function after a failed
    // initTestCase().
    QVERIFY(!VelaRovaTestServer::accessKey().isEmpty());
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
}

// An answer other than 200 becomes an empty page, on which sample() finds nothing and returns NaN.
QByteArray TestVelaRovaMetrics::page(Client& client)
{
    const Client::Response response = client.get("/metrics");
    return response.statusCode == 200 ? response.body : QByteArray();
}

void TestVelaRovaMetrics::localReaderGetsThePage()
{
    // The count before the request; NaN if no "status" request has been answered with 200 yet.
    const QByteArray before = page(*m_client);
    const double statusAnswers = sample(before, R"(vela_http_requests_total{route="status",status="200"})");
    QCOMPARE(m_client->get(VelaRovaTestServer::path("/status")).statusCode, 200);

    const Client::Response response = m_client->get("/metrics");
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.header("Content-Type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    QCOMPARE(promtoolComplaint(response.body), QString());
    // The linter does read the page: a counter named against the conventions is refused.
    QVERIFY(!promtoolComplaint(response.body
                               + "# HELP vela_badly_named A.\n# TYPE vela_badly_named counter\n"
                                 "vela_badly_named 1\n")
                 .isEmpty());
    // The version is part of the label, so a page with another version has no such sample and
    // gives NaN, not 1.
    QCOMPARE(sample(response.body,
                    QByteArray("vela_build_info{version=\"") + VelaRovaServer::serviceVersion().toUtf8() + "\"}"),
             1.0);
    // As Unix time in seconds 1.6e9 lies in September 2020, so a zero or a time counted from the
    // start of the service fails.
    QVERIFY(sample(response.body, "vela_start_time_seconds") > 1.6e9);
    // A series that was missing counts as 0: NaN before must give 1 now, and 3 before must give 4.
    QCOMPARE(sample(response.body, R"(vela_http_requests_total{route="status",status="200"})"),
             (qIsNaN(statusAnswers) ? 0 : statusAnswers) + 1);
    QVERIFY(sample(response.body, R"(vela_http_request_duration_seconds_count{route="status"})") >= 1);
    // The scrape before this one is counted too.
    QVERIFY(sample(response.body, R"(vela_http_requests_total{route="metrics",status="200"})") >= 1);

    // The answer to HEAD announces the length of a body that does not follow. It is sent and read
    // in two steps so that readResponse() can be told so.
    m_client->sendRequest("HEAD", "/metrics");
    const Client::Response head = m_client->readResponse(true);
    QCOMPARE(head.statusCode, 200);
    QVERIFY(head.header("Content-Length").toInt() > 0);
    // A query does not change the route: the path is matched without it.
    QCOMPARE(m_client->get("/metrics?name[]=vela_build_info").statusCode, 200);
}

void TestVelaRovaMetrics::otherMethodsAreRefused()
{
    // A known path with the wrong method gives 405. A path that only begins with "/metrics" is
    // another path and gives 404.
    QCOMPARE(m_client->post("/metrics", "x").statusCode, 405);
    QCOMPARE(m_client->get("/metricsx").statusCode, 404);
}

void TestVelaRovaMetrics::readersFromElsewhere_data()
{
    QTest::addColumn<bool>("listensBeyondLoopback");
    // "{self}" stands for the address the remote client connects from, known only at run time.
    QTest::addColumn<QString>("addresses");
    // "key", "wrong key", "session" or nothing.
    QTest::addColumn<QString>("credential");
    QTest::addColumn<int>("status");

    // The same key is accepted in the "client key" row; only the first column differs, so the
    // refusal comes from the service's mode.
    QTest::newRow("loopback-only service, even with a key") << false << ""
                                                            << "key" << 401;
    QTest::newRow("no credential") << true << ""
                                   << "" << 401;
    QTest::newRow("client key") << true << ""
                                << "key" << 200;
    QTest::newRow("wrong key") << true << ""
                               << "wrong key" << 401;
    QTest::newRow("operator session") << true << ""
                                      << "operator session" << 200;
    // The login itself works here; what is refused is reading the metrics with a session that is
    // not an operator's.
    QTest::newRow("kiosk session") << true << ""
                                   << "kiosk session" << 401;
    // The match is the second entry, after a comma and a blank, so the list has to be searched to
    // its end.
    QTest::newRow("listed address") << true << "10.9.9.9, {self}"
                                    << "" << 200;
    QTest::newRow("listed subnet") << true << "{self}/24"
                                   << "" << 200;
    QTest::newRow("another subnet") << true << "10.0.0.0/8,junk"
                                    << "" << 401;
}

void TestVelaRovaMetrics::readersFromElsewhere()
{
    QFETCH(bool, listensBeyondLoopback);
    QFETCH(QString, addresses);
    QFETCH(QString, credential);
    const QHostAddress self = outsideAddress();
    if (self.isNull())
        QSKIP("This machine has no address beyond the loopback one to connect from.");
    // The setting belongs to the shared instance, not to this server, so each row writes its own
    // list, even an empty one.
    VelaSettings::instance()->setMetricsAddresses(addresses.replace("{self}", self.toString()));
    auto* api = new VelaRovaServer;
    api->setOperatorLoginRequired(listensBeyondLoopback);
    VelaWebserver server(0, false, api);
    QVERIFY(server.isListening());

    Headers headers;
    if (credential == "key")
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + VelaRovaTestServer::accessKey().toUtf8()));
    if (credential == "wrong key")
        headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer 0123456789abcdef")));
    // Both kinds of session log in the same way with the client key; they differ only in login and
    // password. An empty credential passes all three conditions and sends no header.
    if (credential.endsWith("session")) {
        const bool asOperator = credential == "operator session";
        Client local;
        QVERIFY(local.connectToServer(server.serverPort()));
        const Client::Response login =
            local.post(VelaRovaTestServer::path("/account/session"),
                       VelaRovaTestServer::loginBody(
                           asOperator ? VelaRovaTestServer::operatorLogin : VelaRovaTestServer::login,
                           asOperator ? VelaRovaTestServer::operatorPassword : VelaRovaTestServer::password,
                           VelaRovaTestServer::accessKey()));
        // The id comes back as "rovaId" but is sent on as "operatorId", for the kiosk session too:
        // the header's name alone must not make an operator.
        const QString session =
            VelaRovaTestServer::json(login).object().value("session").toObject().value("rovaId").toString();
        headers.append(qMakePair(QByteArray("operatorId"), session.toUtf8()));
    }
    QFETCH(int, status);
    // This has to be set up before the request. Qt Test also fails the row if the warning never
    // comes, so a refusal without a log line is an error.
    if (status != 200)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("GET /metrics from .* without a credential refused$"));

    // The connection is made from the outside address, so the service sees a peer that is not
    // loopback although both ends are on this machine.
    Client remote;
    QVERIFY(remote.connectToServer(server.serverPort(), self));
    const Client::Response response = remote.get("/metrics", headers);
    QCOMPARE(response.statusCode, status);
    if (status == 200)
        QVERIFY(response.body.contains("# TYPE vela_build_info gauge"));
    // Empties the shared setting again, so that the list does not reach the slots that follow.
    VelaSettings::instance()->setMetricsAddresses(QString());
}

void TestVelaRovaMetrics::addressLists_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("addresses");
    QTest::addColumn<bool>("listed");
    QTest::newRow("exact") << "192.0.2.7"
                           << "192.0.2.7" << true;
    QTest::newRow("mapped IPv4 of a dual-stack socket") << "::ffff:192.0.2.7"
                                                        << "192.0.2.0/24" << true;
    // The first 24 bits are 192.0.3 against 192.0.2, so the third number decides.
    QTest::newRow("outside the subnet") << "192.0.3.7"
                                        << "192.0.2.0/24" << false;
    // The blanks around the entry must be ignored.
    QTest::newRow("IPv6 subnet") << "2001:db8::5"
                                 << " 2001:db8::/32 " << true;
    QTest::newRow("nothing listed") << "192.0.2.7"
                                    << "" << false;
    // Three entries are passed over: a word, an empty one and a prefix longer than the 32 bits of
    // IPv4. The last one matches, so a bad entry must not end the search.
    QTest::newRow("garbage is skipped") << "192.0.2.7"
                                        << "x,,192.0.2.7/33,192.0.2.7" << true;
}

void TestVelaRovaMetrics::addressLists()
{
    QFETCH(QString, peer);
    QFETCH(QString, addresses);
    QTEST(VelaMetricsHandler::addressListed(QHostAddress(peer), addresses), "listed");
}

// A fault counts once when it begins and shows while it lasts; the states follow the reports.
void TestVelaRovaMetrics::deviceReportsBecomeStatesAndFaults()
{
    VelaRovaServer* api = m_server->api();
    // Taken without a fallback to 0: the series has to be on the page before the first fault, or
    // the sum below is NaN.
    const double paperFaults = sample(page(*m_client), R"(vela_faults_total{kind="PaperEmpty"})");
    // The reports are handed straight to the server object, so no printer or cutter is needed.
    api->statusChanged({{"printerStatus", "PaperEmpty"}, {"printCountRemaining", 42}, {"printerLifetimeCount", 1234}});
    // The same fault reported again goes on; it must not raise the total a second time.
    api->statusChanged({{"printerStatus", "PaperEmpty"}});
    // This report leaves out the printer, whose state, fault and counts must stay as they were, as
    // the checks below expect.
    api->statusChanged({{"cutterStatus", "WaitForConnection"}});
    QByteArray text = page(*m_client);
    QCOMPARE(sample(text, R"(vela_fault_active{kind="PaperEmpty"})"), 1.0);
    QCOMPARE(sample(text, R"(vela_fault_active{kind="CutterAbsent"})"), 1.0);
    QCOMPARE(sample(text, R"(vela_faults_total{kind="PaperEmpty"})"), paperFaults + 1);
    QCOMPARE(sample(text, R"(vela_printer_state{state="PaperEmpty"})"), 1.0);
    // A state that does not hold is written as 0, not left out; a missing sample would be NaN and
    // fail.
    QCOMPARE(sample(text, R"(vela_printer_state{state="Idle"})"), 0.0);
    QCOMPARE(sample(text, R"(vela_cutter_state{state="absent"})"), 1.0);
    QCOMPARE(sample(text, "vela_printer_prints_remaining"), 42.0);
    QCOMPARE(sample(text, "vela_printer_lifetime_prints_total"), 1234.0);

    // One report ends both faults: the printer is idle, and a cutter that looks for marks is there
    // and busy.
    api->statusChanged({{"printerStatus", "Idle"}, {"cutterStatus", "FindMarks"}});
    text = page(*m_client);
    QCOMPARE(sample(text, R"(vela_fault_active{kind="PaperEmpty"})"), 0.0);
    QCOMPARE(sample(text, R"(vela_fault_active{kind="CutterAbsent"})"), 0.0);
    // The end of a fault clears vela_fault_active but leaves the total, which only counts
    // beginnings.
    QCOMPARE(sample(text, R"(vela_faults_total{kind="PaperEmpty"})"), paperFaults + 1);
    QCOMPARE(sample(text, R"(vela_printer_state{state="Idle"})"), 1.0);
    QCOMPARE(sample(text, R"(vela_cutter_state{state="busy"})"), 1.0);
    QCOMPARE(sample(text, R"(vela_cutter_state{state="absent"})"), 0.0);
}

void TestVelaRovaMetrics::acceptedOrdersAreCounted()
{
    const double before = sample(page(*m_client), "vela_orders_accepted_total");
    // A test print sent to "/status" counts as an accepted order, although it does not come
    // through "/orders".
    const Client::Response response = m_client->post(VelaRovaTestServer::path("/status"), R"({"cmd": "testPrint"})",
                                                     {{"Content-Type", "application/json"}});
    QCOMPARE(response.statusCode, 204);
    QCOMPARE(sample(page(*m_client), "vela_orders_accepted_total"), before + 1);
}

void TestVelaRovaMetrics::pageFilesAreCounted_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("the page") << QByteArray("/") << 200;
    QTest::newRow("a file of the page") << QByteArray("/index.html") << 200;
    QTest::newRow("no such file") << QByteArray("/no-such-file.css") << 404;
}

// One route class for every file outside the API, whatever its path: the labels stay few.
void TestVelaRovaMetrics::pageFilesAreCounted()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    // For a status of 404 this gives vela_http_requests_total{route="static",status="404"},
    // exactly as the page has to spell it.
    const QByteArray answers =
        R"(vela_http_requests_total{route="static",status=")" + QByteArray::number(status) + "\"}";
    // The durations carry no status label, so found and missing files add to the same count.
    const QByteArray durations = R"(vela_http_request_duration_seconds_count{route="static"})";
    // A series may be missing until its first request, so here, unlike in sample(), missing means
    // 0.
    const auto count = [](const QByteArray& text, const QByteArray& series) {
        const double value = sample(text, series);
        return qIsNaN(value) ? 0 : value;
    };
    // Reading the page counts under the route "metrics", so the two readings do not disturb the
    // "static" counts between them.
    const QByteArray before = page(*m_client);
    QCOMPARE(m_client->get(path).statusCode, status);
    const QByteArray after = page(*m_client);
    QCOMPARE(count(after, answers), count(before, answers) + 1);
    QCOMPARE(count(after, durations), count(before, durations) + 1);
}

VELA_TEST_MAIN(TestVelaRovaMetrics)
#include "tst_velarovametrics.moc"
