/*
 * Runs real servers and talks to them through a blocking test client, to check listening, pausing,
 * connection bookkeeping and ownership of the dispatcher. Port 0 lets the system pick a free port,
 * which the client then learns from serverPort(). The connection counts change only once the event
 * loop has run, so they are awaited with QTRY_COMPARE rather than read once.
 */
#include "EchoDispatcher.h"
#include "LogCapture.h"
#include "VelaHttpLimits.h"
#include "VelaTestHttpClient.h"
#include "VelaTestMain.h"
#include "VelaWebserver.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace {

using Client = VelaTestHttpClient;

// Sends a new request over the client's existing connection, so it also shows whether a connection
// made earlier is still served.
bool answersIndex(Client& client)
{
    const Client::Response response = client.get("/index.html");
    return response.complete && response.statusCode == 200;
}

} // namespace

Q_DECLARE_METATYPE(QHostAddress)

class TestVelaWebserver : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void listeningAddress_data();
    void listeningAddress();
    void portInUse();
    void pauseAndResume();
    void connectionsDeletedAfterDisconnect();
    void dispatcherOwnedByServer();
};

void TestVelaWebserver::construction()
{
    // Must exist before the server, because the listening message is logged during construction.
    LogCapture log;
    auto* dispatcher = new EchoDispatcher;
    VelaWebserver server(0, true, dispatcher);

    QVERIFY(server.isListening());
    QVERIFY(server.serverPort() != 0);
    // port() keeps the requested number, here 0, while serverPort() reports the one the system
    // chose.
    QCOMPARE(server.port(), quint16(0));
    QCOMPARE(server.objectName(), QString("HTTPSRV"));
    QCOMPARE(server.maxPendingConnections(), VelaHttpLimits::maxPendingConnections);
    QCOMPARE(server.rovaServer(), dispatcher);
    QCOMPARE(dispatcher->parent(), &server);
    QCOMPARE(server.maxBufferedBytes(), VelaHttpLimits::maxBufferedBytes);
    QVERIFY(log.contains(QtDebugMsg, QString("VelaWebserver: Listening on port %1").arg(server.serverPort())));
}

void TestVelaWebserver::listeningAddress_data()
{
    QTest::addColumn<bool>("onlyLocal");
    QTest::addColumn<QHostAddress>("address");

    QTest::newRow("only local") << true << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("every address") << false << QHostAddress(QHostAddress::Any);
}

void TestVelaWebserver::listeningAddress()
{
    QFETCH(bool, onlyLocal);
    // No dispatcher is passed: the static pages must be answered without one.
    VelaWebserver server(0, onlyLocal, nullptr);

    QVERIFY(server.isListening());
    QTEST(server.serverAddress(), "address");
    QCOMPARE(server.onlyLocal(), onlyLocal);
    Client client;
    QVERIFY(client.connectToServer(server.serverPort()));
    QVERIFY(answersIndex(client));
}

void TestVelaWebserver::portInUse()
{
    VelaWebserver first(0, true, nullptr);
    QVERIFY(first.isListening());
    LogCapture log;

    VelaWebserver second(first.serverPort(), true, nullptr);

    QVERIFY(!second.isListening());
    QVERIFY(log.contains(QtWarningMsg, QString("VelaWebserver: Could not listen on port %1").arg(first.serverPort())));
}

void TestVelaWebserver::pauseAndResume()
{
    // A definite port instead of 0, so that the test can demand the same port after the restart.
    const quint16 port = Client::freePort();
    VelaWebserver server(port, true, nullptr);
    QVERIFY(server.isListening());
    Client established;
    QVERIFY(established.connectToServer(port));

    server.stopListening();
    // The repeated call must have no further effect.
    server.stopListening();

    QVERIFY(!server.isListening());
    Client refused;
    QVERIFY(!refused.connectToServer(port));
    // Pausing closes only the listening socket; a connection accepted before goes on being
    // answered.
    QVERIFY(answersIndex(established));

    LogCapture log;
    server.startListening();
    // Starting while already listening must neither fail nor listen anew, which the single log
    // message below confirms.
    server.startListening();

    QVERIFY(server.isListening());
    QCOMPARE(server.serverPort(), port);
    QCOMPARE(log.count(QtDebugMsg, "VelaWebserver: Listening on port"), 1);
    Client later;
    QVERIFY(later.connectToServer(port));
    QVERIFY(answersIndex(later));
    QVERIFY(answersIndex(established));
}

void TestVelaWebserver::connectionsDeletedAfterDisconnect()
{
    VelaWebserver server(0, true, nullptr);
    Client first;
    Client second;
    QVERIFY(first.connectToServer(server.serverPort()));
    QVERIFY(second.connectToServer(server.serverPort()));
    QTRY_COMPARE(server.connectionCount(), 2);

    first.disconnectFromServer();
    QTRY_COMPARE(server.connectionCount(), 1);
    second.disconnectFromServer();
    QTRY_COMPARE(server.connectionCount(), 0);
}

void TestVelaWebserver::dispatcherOwnedByServer()
{
    QPointer<EchoDispatcher> dispatcher = new EchoDispatcher;
    {
        // The inner block ends the server's life, and the QPointer turns null only if the
        // dispatcher was deleted with it.
        VelaWebserver server(0, true, dispatcher.data());
        Client client;
        QVERIFY(client.connectToServer(server.serverPort()));
        QCOMPARE(client.get("/api/x").body, EchoDispatcher::answerFor("GET", "/api/x", 0));
    }
    QVERIFY(dispatcher.isNull());
}

VELA_TEST_MAIN(TestVelaWebserver)
#include "tst_velawebserver.moc"
