/*
 * Follows a session from login to its end, partly over HTTP and partly by calling VelaRovaServer
 * directly. A session shows in three places, which the tests hold against each other: the id in
 * the login answer, a folder of that name in the session directory, and the object that
 * findSession() returns. Clients send the id back in the "rovaId" header for lookup, photos and
 * deletion. A session ends by deletion, with its server, or by being moved to the queue, where its
 * files outlive it. The HTTP tests rely on the login data that VelaRovaTestServer provides.
 */
#include "KAV_NodeReference.h"
#include "LogCapture.h"
#include "VelaCredentials.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

namespace {

// Lower-case UUID without braces, in groups of 8, 4, 4, 4 and 12 digits. The same text serves as
// folder name.
const QRegularExpression sessionIdPattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

// Returns the bare folder names, sorted by name as QDir does by default, so two snapshots can be
// compared directly.
QStringList sessionFolders()
{
    return QDir(VelaRovaTestServer::sessionDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// Lets the header list be a column type for addColumn() and QFETCH. The macro has to stand at
// global scope, outside the unnamed namespace, and before the first use.
Q_DECLARE_METATYPE(VelaTestHttpClient::Headers)

class TestVelaRovaSessions : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this first and skips the other tests if it fails. With an empty key the valid
    // logins below would fail for a reason hard to see.
    void initTestCase() { QVERIFY(!VelaRovaTestServer::accessKey().isEmpty()); }

    void loginOpensAnEmptySessionFolder()
    {
        VelaRovaTestServer server;
        const auto client = server.connect();
        // The times before and after the request enclose the moment of login, so the expiry can be
        // checked without knowing that moment exactly.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto response =
            client->post(VelaRovaTestServer::path("/account/session"),
                         VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password,
                                                       VelaRovaTestServer::accessKey()),
                         {{"Content-Type", "application/json"}});
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));

        const QJsonObject answer = VelaRovaTestServer::json(response).object();
        const QString id = answer.value("session").toObject().value("rovaId").toString();
        QVERIFY2(sessionIdPattern.match(id).hasMatch(), qPrintable(id));
        // The time in milliseconds is too large for toInt(). A double holds it exactly, since it
        // is far below 2^53.
        const qint64 validUntil = qint64(answer.value("session").toObject().value("validUntil").toDouble());
        // A session is valid for 600 seconds, which is 600000 milliseconds after login.
        QVERIFY2(validUntil >= before + 600 * 1000 && validUntil <= after + 600 * 1000,
                 qPrintable(QString("%1 not in [%2, %3]").arg(validUntil).arg(before + 600000).arg(after + 600000)));
        const QJsonObject expectedClient{{"apiKey", VelaRovaTestServer::accessKey()},
                                         {"description", VelaRovaTestServer::clientDescription}};
        QCOMPARE(answer.value("client").toObject(), expectedClient);
        // keys() is sorted, so this also shows that the answer has no further members.
        QCOMPARE(answer.keys(), QStringList({"client", "session"}));
        // A successful answer is indented by four spaces, unlike the error bodies, which take one
        // line.
        QVERIFY(response.body.startsWith("{\n    \"client\": {\n        \"apiKey\": \""));

        const QDir folder(VelaRovaTestServer::sessionDirectory() + "/" + id);
        QVERIFY(folder.exists());
        // The folder exists from login on, before the first photo is stored, and starts out empty.
        QVERIFY(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // Each row spoils one part of a login that would otherwise be accepted, or leaves the members
    // out altogether.
    void refusedLogins_data()
    {
        QTest::addColumn<QByteArray>("body");
        const QString key = VelaRovaTestServer::accessKey();
        const char* login = VelaRovaTestServer::login;
        const char* password = VelaRovaTestServer::password;
        QTest::newRow("wrong password") << VelaRovaTestServer::loginBody(login, "wrong", key);
        // The whole password has to match; a correct beginning is not enough.
        QTest::newRow("password prefix") << VelaRovaTestServer::loginBody(login, "correct horse", key);
        QTest::newRow("unknown login") << VelaRovaTestServer::loginBody("mallory", password, key);
        QTest::newRow("login in other case") << VelaRovaTestServer::loginBody("Alice", password, key);
        QTest::newRow("unknown access key")
            << VelaRovaTestServer::loginBody(login, password, "00000000-0000-4000-8000-000000000000");
        // The digest of a key is not accepted in place of the key itself.
        QTest::newRow("access key digest instead of key")
            << VelaRovaTestServer::loginBody(login, password, VelaCredentials::keyDigest(key));
        QTest::newRow("empty access key") << VelaRovaTestServer::loginBody(login, password, "");
        // JSON that parses but lacks the login members is a refused login with status 403, as is
        // the array below. Text that does not parse gets 400 instead, see
        // loginBodyThatIsNotJson().
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("array") << QByteArray("[1, 2]");
    }

    void refusedLogins()
    {
        QFETCH(QByteArray, body);
        VelaRovaTestServer server;
        // Compared with a snapshot instead of an empty list, so folders that existed beforehand do
        // not matter. A refused login must not leave one behind.
        const QStringList foldersBefore = sessionFolders();
        const auto client = server.connect();
        // The login stands between the quotes and differs from row to row, or is missing, hence
        // the wildcard.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^VelaRovaServer::createSession\\('.*'\\) Invalid Login$"));
        const auto response = client->post(VelaRovaTestServer::path("/account/session"), body);
        QCOMPARE(response.statusCode, 403);
        QCOMPARE(response.reasonPhrase, QByteArray("Forbidden"));
        // The answer is the same for all rows and does not tell which part of the login was wrong.
        QCOMPARE(response.body, QByteArray("{\"code\":4,\"message\":\"Invalid Login\"}\n"));
        QCOMPARE(sessionFolders(), foldersBefore);
    }

    void loginBodyThatIsNotJson()
    {
        VelaRovaTestServer server;
        const auto client = server.connect();
        const auto response = client->post(VelaRovaTestServer::path("/account/session"), "{\"login\": ");
        QCOMPARE(response.statusCode, 400);
        const QJsonObject error = VelaRovaTestServer::json(response).object();
        QCOMPARE(error.value("code").toInt(), 3);
        // The fixed prefix is followed by the parser's own reason. Its wording is not compared;
        // the next check just makes sure that there is some.
        QVERIFY(error.value("message").toString().startsWith("JSONException: Invalid data: "));
        QVERIFY(error.value("message").toString().size() > QString("JSONException: Invalid data: ").size());
    }

    // Looks for the secrets of one accepted and one refused login, first in the log and then in
    // the values kept by the session.
    void secretsNeverReachTheLogOrTheSession()
    {
        VelaRovaTestServer server;
        QString id;
        QString log;
        {
            // Collects messages within this block. The text is copied to "log", which is declared
            // outside, before the collector goes away.
            LogCapture collector;
            id = server.openSession();
            const auto client = server.connect();
            client->post(VelaRovaTestServer::path("/account/session"),
                         VelaRovaTestServer::loginBody("nobody", "hunter2-secret", "key-never-logged"));
            log = collector.texts().join('\n');
        }
        QVERIFY(!id.isEmpty());
        // The login name stays readable, while password and access key are each replaced by eight
        // asterisks, whatever their length.
        QVERIFY(log.contains("VelaRovaServer::createSession('alice','********','********')"));
        QVERIFY(!log.contains(VelaRovaTestServer::password));
        QVERIFY(!log.contains(VelaRovaTestServer::accessKey()));
        QVERIFY(!log.contains("hunter2-secret"));
        QVERIFY(!log.contains("key-never-logged"));

        // The server is still running, so the session can be fetched from it by id and inspected
        // in the same process.
        KAV_NodeReference<VelaRovaSession> session(server.api()->findSession(id));
        QVERIFY(session);
        QCOMPARE(session->value("login").toString(), QString("alice"));
        QCOMPARE(session->value("client").toString(), QString(VelaRovaTestServer::clientDescription));
        // The session keeps other members of the login body, but these two must be taken out
        // before the values are stored.
        QVERIFY(!session->values().contains("password"));
        QVERIFY(!session->values().contains("apiAccessKey"));
    }

    // The server keeps running while another process adds the account. The same body is refused
    // before and accepted after, so accounts must not be read just once at start.
    void accountsAddedByTheToolCountAtTheNextLogin()
    {
        VelaRovaTestServer server;
        const QByteArray body = VelaRovaTestServer::loginBody("bob", "bobs password", VelaRovaTestServer::accessKey());
        const auto client = server.connect();
        QTest::ignoreMessage(QtWarningMsg, "VelaRovaServer::createSession('bob') Invalid Login");
        QCOMPARE(client->post(VelaRovaTestServer::path("/account/session"), body).statusCode, 403);

        QProcess tool;
        // VELA_BIN_DIR is a string literal that the compiler joins with the program name. The
        // password is not an argument; it goes to the tool's standard input.
        tool.start(VELA_BIN_DIR "/vela-accounts", {"add-account", "bob"});
        QVERIFY(tool.waitForStarted());
        tool.write("bobs password\n");
        // Ends the tool's input, so that it cannot wait for more after the password line.
        tool.closeWriteChannel();
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 0);

        // The client and its connection object are the ones from the refused attempt; no new
        // server or login text is involved.
        QCOMPARE(client->post(VelaRovaTestServer::path("/account/session"), body).statusCode, 200);
    }

    // "extraMembers" is raw JSON that begins with a comma, because it continues an object that
    // already has members. "reported" is in sorted order, as keys() returns it.
    void sessionLookup_data()
    {
        QTest::addColumn<QByteArray>("extraMembers");
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("plain") << QByteArray() << QStringList({"sessionId"});
        // Number 0 and an empty code count as not given, so the lookup leaves them out instead of
        // reporting them.
        QTest::newRow("order number 0 and empty code")
            << QByteArray(", \"orderNumber\": 0, \"abholCode\": \"\"") << QStringList({"sessionId"});
        QTest::newRow("order number and code") << QByteArray(", \"orderNumber\": 12, \"abholCode\": \"A7X\"")
                                               << QStringList({"abholCode", "orderNumber", "sessionId"});
    }

    void sessionLookup()
    {
        QFETCH(QByteArray, extraMembers);
        QFETCH(QStringList, reported);
        VelaRovaTestServer server;
        const auto client = server.connect();
        QByteArray body = VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password,
                                                        VelaRovaTestServer::accessKey());
        // Inserts before the last byte, which must be the closing brace of the login object:
        // "{...}" becomes "{..., "orderNumber": 12, "abholCode": "A7X"}". Without extra members
        // the body stays as it is.
        body.insert(body.size() - 1, extraMembers);
        const QString id = VelaRovaTestServer::json(client->post(VelaRovaTestServer::path("/account/session"), body))
                               .object()
                               .value("session")
                               .toObject()
                               .value("rovaId")
                               .toString();
        QVERIFY(!id.isEmpty());

        const auto response = client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", id.toUtf8()}});
        QCOMPARE(response.statusCode, 200);
        const QJsonObject answer = VelaRovaTestServer::json(response).object();
        QCOMPARE(answer.keys(), reported);
        QCOMPARE(answer.value("sessionId").toString(), id);
        // With the id alone the exact bytes are known. The other branch expects order number 12,
        // so a new row that reports more members needs that number too.
        if (reported.size() == 1)
            QCOMPARE(response.body, "{\n    \"sessionId\": \"" + id.toUtf8() + "\"\n}\n");
        else
            QCOMPARE(answer.value("orderNumber").toInt(), 12);
    }

    // A missing, an empty and an unknown id must all give the same answer.
    void lookupWithoutValidSession_data()
    {
        QTest::addColumn<VelaTestHttpClient::Headers>("headers");
        QTest::newRow("no rovaId") << VelaTestHttpClient::Headers();
        QTest::newRow("empty rovaId") << VelaTestHttpClient::Headers({{"rovaId", ""}});
        QTest::newRow("unknown rovaId") << VelaTestHttpClient::Headers(
            {{"rovaId", "0b3a4d2e-1111-4222-8333-444455556666"}});
    }

    void lookupWithoutValidSession()
    {
        QFETCH(VelaTestHttpClient::Headers, headers);
        VelaRovaTestServer server;
        // Opens a session whose id is not sent, to show that an open session does not count for a
        // request that fails to name it.
        server.openSession();
        const auto response = server.connect()->get(VelaRovaTestServer::path("/account/session"), headers);
        QCOMPARE(response.statusCode, 401);
        QCOMPARE(response.body, QByteArray("{\"code\":5,\"message\":\"No valid session\"}\n"));
    }

    // Two request headers of the login are stored in the session under other names: "X-KAV-Bird"
    // as "target" and "x-kavclient-mac" as "mac".
    void headersOfTheKioskAreKept()
    {
        VelaRovaTestServer server;
        const auto client = server.connect();
        const auto response =
            client->post(VelaRovaTestServer::path("/account/session"),
                         VelaRovaTestServer::loginBody(VelaRovaTestServer::login, VelaRovaTestServer::password,
                                                       VelaRovaTestServer::accessKey()),
                         {{"X-KAV-Bird", "kiosk-7"}, {"x-kavclient-mac", "00:11:22:33:44:55"}});
        const QString id =
            VelaRovaTestServer::json(response).object().value("session").toObject().value("rovaId").toString();
        KAV_NodeReference<VelaRovaSession> session(server.api()->findSession(id));
        QVERIFY(session);
        QCOMPARE(session->value("target").toString(), QString("kiosk-7"));
        QCOMPARE(session->value("mac").toString(), QString("00:11:22:33:44:55"));
    }

    void deleteEndsTheSession()
    {
        VelaRovaTestServer server;
        const QString id = server.openSession();
        const QString folder = VelaRovaTestServer::sessionDirectory() + "/" + id;
        QVERIFY(QFileInfo(folder).isDir());
        const auto client = server.connect();
        // Puts a file into the folder first, so the deletion has to remove contents as well and
        // not just an empty directory.
        client->post(VelaRovaTestServer::path("/photos/a.png"), VelaRovaTestServer::picture("PNG"),
                     {{"rovaId", id.toUtf8()}, {"Content-Type", "image/png"}});
        QVERIFY(QFileInfo(folder + "/a.png").isFile());

        const auto deleted = client->request("DELETE", VelaRovaTestServer::path("/account/session"), QByteArray(),
                                             {{"rovaId", id.toUtf8()}});
        // Compares the whole head: status 204 comes without a Content-Type line and with length 0.
        QCOMPARE(deleted.head, QByteArray("HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n"));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", id.toUtf8()}}).statusCode, 401);

        // Deleting the same id again still gives 204. Deletion can be repeated without an error,
        // whereas the lookup above answers 401 for the ended session.
        const auto unknown = client->request("DELETE", VelaRovaTestServer::path("/account/session"), QByteArray(),
                                             {{"rovaId", id.toUtf8()}});
        QCOMPARE(unknown.statusCode, 204);
        QVERIFY(unknown.body.isEmpty());
    }

    // The request carries no session, and the answer is still 405 with code 2: the method is
    // turned down before a session is asked for.
    void otherMethodsAreRefused()
    {
        VelaRovaTestServer server;
        const auto response = server.connect()->request("PUT", VelaRovaTestServer::path("/account/session"), "{}");
        QCOMPARE(response.statusCode, 405);
        QCOMPARE(VelaRovaTestServer::json(response).object().value("code").toInt(), 2);
    }

    // The path is kept outside the inner block, because the server must be destroyed before the
    // folder is checked. The session is still open at that point, so it is the server's end that
    // removes the folder.
    void serverEndDeletesRemainingSessionFolders()
    {
        QString folder;
        {
            VelaRovaTestServer server;
            folder = VelaRovaTestServer::sessionDirectory() + "/" + server.openSession();
            QVERIFY(QFileInfo(folder).isDir());
        }
        QVERIFY(!QFileInfo::exists(folder));
    }

    // Calls createSession() directly, without HTTP. The values hold no login, yet a session comes
    // back when the last argument is false.
    void internalSessionCopiesExistingFiles()
    {
        VelaRovaServer api;
        QTemporaryDir source;
        QFile picture(source.filePath("picture.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("picture");
        // Closing writes the buffered bytes to disk, so the file is complete when createSession()
        // copies it.
        picture.close();
        // One of the two files does not exist. It is skipped, and the session is created with the
        // other, which keeps its own file name.
        VelaRovaSession* session = api.createSession(
            {{"cmd", "testPrint"}}, {source.filePath("picture.png"), source.filePath("missing.svg")}, false);
        QVERIFY(session);
        // A new session starts with a count of one, before anything else has asked for it.
        QCOMPARE(session->refCount(), 1);
        QCOMPARE(session->value("client").toString(), QString());
        QCOMPARE(QDir(session->sessionPath()).entryList(QDir::Files), QStringList({"picture.png"}));
    }

    // Separates two steps: enqueue() on the session moves its folder from the session directory to
    // the queue, and enqueueSession() on the server announces the session and removes it from the
    // lookup.
    void enqueueMovesTheFolderOnce()
    {
        VelaRovaServer api;
        // The spy must exist before the first enqueue call, since it records just the signals sent
        // after its creation.
        QSignalSpy enqueued(&api, &VelaRovaServer::sessionEnqueued);
        VelaRovaSession* session = api.createSession({}, {}, false);
        const QString id = session->id();
        QVERIFY(session->storeFile("a.png", "bytes"));
        // Path and id are copied while the session exists, because the checks at the end run after
        // the server has let it go.
        const QString queued = session->queueFolderPath();
        QCOMPARE(queued, VelaRovaTestServer::queueDirectory() + "/" + id);

        KAV_NodeReference<VelaRovaSession> held(api.findSession(id));
        QVERIFY(session->enqueue());
        QVERIFY(session->isEnqueued());
        QVERIFY(QFileInfo(queued + "/a.png").isFile());
        // The folder is moved and not copied: its old place is gone once the file is in the queue.
        QVERIFY(!QFileInfo::exists(session->sessionPath()));
        QVERIFY(session->enqueue()); // nothing happens the second time
        QVERIFY(QFileInfo(queued + "/a.png").isFile());

        // Gives back the reference from findSession() before the server ends the session, so that
        // "held" does not still refer to it afterwards.
        held.reset();
        // Succeeds although the folder has already been moved. Over all three enqueue calls the
        // signal comes once, with the session id as its first argument.
        QVERIFY(api.enqueueSession(session));
        QCOMPARE(enqueued.count(), 1);
        QCOMPARE(enqueued.first().first().toString(), id);
        QVERIFY(!api.findSession(id));
        QVERIFY(QFileInfo(queued + "/a.png").isFile()); // deleting the session left the queue alone
        // The queue folder no longer belongs to a session, so ending the session does not remove
        // it and the test has to clear it away itself.
        QDir(queued).removeRecursively();
    }
};

VELA_TEST_MAIN(TestVelaRovaSessions)
#include "tst_velarovasessions.moc"
