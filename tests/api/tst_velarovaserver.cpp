/*
 * Drives the request dispatcher from its separate steps up to a real TCP connection, and checks
 * the exact bytes that the response and JSON helpers produce. A description file supplies the base
 * path pattern and the route table; dispatch() then picks a handler slot by the name derived from
 * the path. ProbeServer adds such a slot, and descriptionFile() writes a description that makes it
 * reachable. Functions ending in _data fill a table, and QtTest runs the function of the same name
 * once per row. Tests that need a server build their own, so no routes carry over. Expected
 * warnings have to be announced before the call that logs them.
 */
#include "VelaApiResponse.h"
#include "VelaFileName.h"
#include "VelaJsonWriter.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaTestMain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryFile>

namespace {

// A dispatcher with one extra handler, reachable once a description lists "/probe/{item}".
class ProbeServer : public VelaRovaServer
{
    Q_OBJECT

public:
    // These three fields keep what the handler was given, so a test can compare it after
    // dispatch() has returned.
    QString probedPath;
    QVariantMap probedQuery;
    QByteArray probedBody;

public slots:
    // The name has to fit the route: "/probe/{item}" leads to "probeResponse", and a renamed slot
    // would no longer match the table entry.
    QFuture<QByteArray> probeResponse(const VelaApiRequest& request, const QVariantMap& query)
    {
        probedPath = request.header.path();
        probedQuery = query;
        // Reads from the device's current position to its end, so the caller must pass a body that
        // is already open for reading.
        probedBody = request.body->readAll();
        return answerNow(VelaApiResponse::make("probed", 200, "text/plain"));
    }
};

// Writes the shipped description plus the given paths to the file and returns its name. Everything
// else, such as the base path and version, stays as shipped, so the usual "/rova/2.x/api" prefix
// still applies. A path that is already present is replaced. The caller keeps the QTemporaryFile
// alive while the name is in use, because its destructor deletes the file.
QString descriptionFile(QTemporaryFile& file, const QJsonObject& paths)
{
    QFile shipped(":/html/rovaapi.json");
    shipped.open(QIODevice::ReadOnly);
    QJsonObject description = QJsonDocument::fromJson(shipped.readAll()).object();
    // toObject() gives a copy, so the extended object has to be put back under "paths" below.
    QJsonObject allPaths = description.value("paths").toObject();
    for (auto path = paths.begin(); path != paths.end(); ++path)
        allPaths.insert(path.key(), path.value());
    description.insert("paths", allPaths);
    // Opening creates the file and fixes its unique name; closing flushes the text, so that
    // loadDescription() can read all of it by that name.
    file.open();
    file.write(QJsonDocument(description).toJson());
    file.close();
    return file.fileName();
}

// Builds a complete request head, up to the blank line that ends it. The path is inserted as it
// stands, so percent escapes reach the dispatcher undecoded.
QHttpRequestHeader requestHeader(const QByteArray& method, const QByteArray& path)
{
    return QHttpRequestHeader(method + ' ' + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
}

} // namespace

// QtTest calls the private slots as tests, in the order of their declaration.
class TestVelaRovaServer : public QObject
{
    Q_OBJECT

private slots:
    void versionsAndPattern()
    {
        VelaRovaServer server;
        QCOMPARE(server.objectName(), QString("ROVASRV"));
        QCOMPARE(VelaRovaServer::serviceVersion(), QString("1.02.5995"));
        QCOMPARE(server.apiVersion(), QString("2.3"));
        // After C++ unescaping the pattern holds "2\.", a literal dot. It accepts all minor
        // versions of 2 and captures the version, so "2.4" matches here and has to be turned down
        // by a separate comparison with apiVersion().
        QCOMPARE(server.basePathPattern(), QString("/rova/(2\\.[0-9]+)/api"));
    }

    // The constructor alone fills the table from the shipped description. Comparing the whole map
    // means that an additional route fails the test just as a missing one does.
    void routeTableFromDescription()
    {
        VelaRovaServer server;
        const QMap<QString, QString> expected{
            {"/account/session", "accountSessionResponse"},
            {"/config", "configResponse"},
            {"/firmware", "firmwareResponse"},
            {"/orders", "ordersResponse"},
            {"/photos/.*", "photosResponse"},
            {"/queue", "queueResponse"},
            {"/status", "statusResponse"},
            {"/templates", "templatesResponse"},
        };
        QCOMPARE(server.routeTable(), expected);
    }

    // Handler names join the fixed segments, the first as written and later ones capitalised, then
    // add "Response": "/deep/down/here" becomes "deepDownHereResponse". A part in braces adds
    // nothing to the name and turns into ".*" in the key.
    void routeNamesFollowThePath()
    {
        QTemporaryFile file;
        ProbeServer server;
        QVERIFY(server.loadDescription(descriptionFile(file,
                                                       {{"/methods", QJsonObject()},
                                                        {"/probe/{item}/{detail}", QJsonObject()},
                                                        {"/deep/down/here", QJsonObject()}})));
        const QMap<QString, QString> routes = server.routeTable();
        QCOMPARE(routes.value("/methods"), QString("methodsResponse"));
        QCOMPARE(routes.value("/probe/.*"), QString("probeResponse")); // greedy: one brace pair to the last
        QCOMPARE(routes.value("/deep/down/here"), QString("deepDownHereResponse"));
    }

    // "api" is the expected answer and "warns" tells whether a version warning must be logged. The
    // two are never both true: a warning goes with a path that is left to the static files.
    void recognisesApiPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("api");
        QTest::addColumn<bool>("warns");
        QTest::newRow("current") << "/rova/2.3/api/status" << true << false;
        QTest::newRow("oldest") << "/rova/2.0/api/status" << true << false;
        QTest::newRow("with query") << "/rova/2.1/api/status?elements=all" << true << false;
        // Recognition looks at the prefix and version and not at the route table, so this path
        // still belongs to the API and gets its JSON 404.
        QTest::newRow("no route yet") << "/rova/2.3/api/nothing/here" << true << false;
        QTest::newRow("newer minor") << "/rova/2.4/api/status" << false << true;
        // Minor versions compare as whole numbers: 10 is greater than 3. Read as text or as a
        // decimal fraction, "2.10" would come before "2.3" and be accepted.
        QTest::newRow("two-digit minor") << "/rova/2.10/api/status" << false << true;
        // The base path pattern does not match at all here, so no version is compared and nothing
        // is logged.
        QTest::newRow("other major") << "/rova/3.0/api/status" << false << false;
        QTest::newRow("static page") << "/index.html" << false << false;
        QTest::newRow("prefix only in the middle") << "/x/rova/2.3/api/status" << false << false;
        QTest::newRow("the dot is a dot") << "/rova/2x3/api/status" << false << false;
    }

    void recognisesApiPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, api);
        QFETCH(bool, warns);
        VelaRovaServer server;
        // QtTest also fails a test when an announced message does not come, so this is done just
        // for the rows that warn. The path is escaped because its dots would otherwise match any
        // character.
        if (warns) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^VelaRovaServer::isRovaPath\\('" + QRegularExpression::escape(path)
                                                    + "'\\) ProtocolVersion 2.3 < RequestedVersion 2\\.\\d+$"));
        }
        QCOMPARE(server.isRovaPath(path), api);
    }

    // The constructor has already loaded the shipped description, so a failed load must clear the
    // old pattern and routes rather than keep them. An empty regular expression matches every
    // text, which is why isRovaPath() has to say no when the pattern is empty.
    void withoutDescriptionEveryPathIsStatic()
    {
        QTemporaryFile broken;
        broken.open();
        broken.write("{ \"swagger\": ");
        broken.close();
        VelaRovaServer server;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Could not read rova config from '" + broken.fileName() + "': .+"));
        QVERIFY(!server.loadDescription(broken.fileName()));
        QVERIFY(server.basePathPattern().isEmpty());
        QVERIFY(!server.isRovaPath("/rova/2.3/api/status"));
        QVERIFY(server.routeTable().isEmpty());

        // A file that cannot be opened has its own message, apart from the one for JSON that does
        // not parse.
        QTest::ignoreMessage(QtWarningMsg, "Could not open rova config from ':/html/missing.json'");
        QVERIFY(!server.loadDescription(":/html/missing.json"));
    }

    // Calls the dispatcher directly with a body held in memory, without a socket.
    void dispatchDecodesPathAndQuery()
    {
        QTemporaryFile file;
        ProbeServer server;
        QVERIFY(server.loadDescription(descriptionFile(file, {{"/probe/{item}", QJsonObject()}})));
        QBuffer body;
        body.setData("payload");
        body.open(QIODevice::ReadOnly);
        // "%65" is "e", so the route matches only if the path is decoded first. "%C3%BC" are the
        // two UTF-8 bytes of "ü". The name "x" comes twice to show which value is kept.
        const QByteArray raw = "/rova/2.2/api/prob%65/a%20b?x=1&name=J%C3%BCrgen&x=2&empty=";
        const QHttpRequestHeader header = requestHeader("GET", raw);
        // result() waits until the handler's future is finished. The length 6 is that of "probed".
        QCOMPARE(server.dispatch(VelaApiRequest{header, &body, QHostAddress(), QString(), true}).result(),
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\ncontent-length: 6\r\n\r\nprobed"));
        // Decoding serves the route lookup; the header handed to the handler keeps the path as it
        // was sent, query included.
        QCOMPARE(server.probedPath, QString(raw));
        QCOMPARE(server.probedBody, QByteArray("payload"));
        // The later "x" replaces the earlier one, and "empty=" stays in the map with an empty
        // value instead of being dropped.
        const QVariantMap expected{{"x", "2"}, {"name", QString::fromUtf8("Jürgen")}, {"empty", ""}};
        QCOMPARE(server.probedQuery, expected);
    }

    void answersOverTcp_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        // The quotes in the query come back inside the error message, so they must be escaped
        // there for the body to parse.
        QTest::newRow("no route") << QByteArray("GET") << QByteArray("/rova/2.3/api/nothing?q=\"x\"") << 404 << 9;
        QTest::newRow("prefix alone") << QByteArray("GET") << QByteArray("/rova/2.3/api") << 404 << 9;
        QTest::newRow("photo") << QByteArray("POST") << QByteArray("/rova/2.3/api/photos/a.png") << 401 << 5;
        // The ".*" of the photo route also spans a further slash, so this gets the session error
        // 401 and not a 404.
        QTest::newRow("photo below a folder")
            << QByteArray("DELETE") << QByteArray("/rova/2.3/api/photos/x/y.png") << 401 << 5;
        QTest::newRow("old version") << QByteArray("GET") << QByteArray("/rova/2.0/api/account/session") << 401 << 5;
        // No session is sent here either, yet the answer is 405 and not 401: for this route the
        // wrong method is reported ahead of the missing session.
        QTest::newRow("wrong method") << QByteArray("GET") << QByteArray("/rova/2.3/api/orders") << 405 << 2;
    }

    void answersOverTcp()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(int, code);
        VelaRovaTestServer server;
        const auto client = server.connect();
        const auto response = client->request(method, path, method == "POST" ? QByteArray("x") : QByteArray(),
                                              {{"Content-Type", "image/png"}});
        QVERIFY(response.complete);
        QCOMPARE(response.statusCode, status);
        QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
        QJsonParseError error;
        const QJsonObject body = QJsonDocument::fromJson(response.body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(body.value("code").toInt(), code);
        // The message repeats the full path with prefix and query, exactly as requested.
        if (code == 9) {
            QCOMPARE(body.value("message").toString(),
                     "NotFoundException: Could not find resource for full path: " + QString(path));
        }
        if (code == 2)
            QCOMPARE(body.value("message").toString(),
                     "WrongMethodException: Wrong method for resource: " + QString(path));
        // Together these two checks say that an error body is one line: its sole line feed is the
        // last byte.
        QVERIFY(response.body.endsWith("}\n"));
        QCOMPARE(response.body.count('\n'), 1);
    }

    // A version above the server's own is not an API error. The path goes on to the static files,
    // whose 404 is recognisable by its HTML type, where the dispatcher would answer with JSON.
    void newerVersionFallsThroughToStaticFiles()
    {
        VelaRovaTestServer server;
        const auto client = server.connect();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ProtocolVersion 2.3 < RequestedVersion 2.4"));
        const auto response = client->get("/rova/2.4/api/status");
        QCOMPARE(response.statusCode, 404);
        QCOMPARE(response.header("Content-Type"), QByteArray("text/html"));
    }

    void errorBodiesStayValidJson_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("quotes") << "say \"cheese\"";
        QTest::newRow("backslashes") << "C:\\queue\\x";
        // The space after "\x1f" is needed: "e" is a hex digit and would otherwise be taken into
        // the escape.
        QTest::newRow("control characters") << QString("tab\there\nline\r\x01\x1f end");
        QTest::newRow("unicode") << QString::fromUtf8("Grüße 😀 ✂");
        QTest::newRow("lone surrogate") << QString(QChar(0xd800)) + "x";
        // Guards against filling the body in with QString::arg(), which would treat "%1" in a
        // message as a place to substitute.
        QTest::newRow("placeholders") << "%1 %2 %%";
        QTest::newRow("empty") << "";
    }

    void errorBodiesStayValidJson()
    {
        QFETCH(QString, message);
        const QByteArray response = VelaApiResponse::error(3, message, 400);
        // Skips the four bytes of the blank line. The length in the head must count the UTF-8
        // bytes of this part, so "ü" counts as two.
        const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
        QVERIFY(response.startsWith("HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\ncontent-length: "
                                    + QByteArray::number(body.size()) + "\r\n\r\n"));
        QVERIFY(body.startsWith("{\"code\":3,\"message\":\""));
        QVERIFY(body.endsWith("\"}\n"));
        QCOMPARE(body.count('\n'), 1);
        QJsonParseError error;
        const QJsonObject parsed = QJsonDocument::fromJson(body, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(parsed.keys(), QStringList({"code", "message"}));
        // A lone surrogate has no UTF-8 form and cannot come back unchanged, so for that row valid
        // JSON is enough. The emoji is stored as 0xd83d 0xde00 and is still compared.
        if (!message.contains(QChar(0xd800)))
            QCOMPARE(parsed.value("message").toString(), message);
    }

    void responseBytes()
    {
        // Length 40 is 21 bytes up to the message's opening quote, 16 for the text and 3 for the
        // closing quote, brace and line feed.
        QCOMPARE(VelaApiResponse::error(5, "No valid session", 401),
                 QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\ncontent-length: 40\r\n\r\n"
                            "{\"code\":5,\"message\":\"No valid session\"}\n"));
        // An empty content type leaves out the whole Content-Type line, while the length is still
        // sent as 0.
        QCOMPARE(VelaApiResponse::make(QByteArray(), 204, QString()),
                 QByteArray("HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n"));
        QCOMPARE(VelaApiResponse::make("\x89PNG", 200, "image/png"),
                 QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\ncontent-length: 4\r\n\r\n\x89PNG"));
        // A status without a known text keeps the space after the number, with nothing following
        // it.
        QCOMPARE(VelaApiResponse::make("x", 299, "text/plain"),
                 QByteArray("HTTP/1.1 299 \r\nContent-Type: text/plain\r\ncontent-length: 1\r\n\r\nx"));
        // A head made once and completed with the length of each body is the head make() gives.
        QCOMPARE(VelaApiResponse::headUntilLength(200, "text/plain") + "12\r\n\r\nhello, world",
                 VelaApiResponse::make("hello, world", 200, "text/plain"));
    }

    void statusTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // The last rows include numbers without a text, 101 and 0, which must give an empty
        // string.
        const QList<QPair<int, QString>> table{{100, "Continue"},
                                               {102, "Processing"},
                                               {200, "OK"},
                                               {201, "Created"},
                                               {202, "Accepted"},
                                               {204, "No Content"},
                                               {302, "Found"},
                                               {304, "Not modified"},
                                               {400, "Bad Request"},
                                               {401, "Unauthorized"},
                                               {403, "Forbidden"},
                                               {404, "Not Found"},
                                               {405, "Method Not Allowed"},
                                               {418, "I'm a teapot"},
                                               {423, "Locked"},
                                               {500, "Internal Server Error"},
                                               {101, ""},
                                               {503, "Service Unavailable"},
                                               {0, ""}};
        for (const auto& row : table)
            QTest::addRow("%d", row.first) << row.first << row.second;
    }

    void statusTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(VelaApiResponse::statusText(status), text);
    }

    // QJsonObject sorts its keys by character code, so "Upper" comes before "alpha" whatever order
    // they are listed in. Each level indents by four spaces, and empty containers still put their
    // closing bracket on a line of its own.
    void indentedJson()
    {
        const QJsonObject value{{"zeta", QJsonArray{1, 2.5, QJsonObject{{"b", true}, {"a", QJsonValue()}}}},
                                {"alpha", "text \"quoted\""},
                                {"empty", QJsonObject()},
                                {"Upper", QJsonArray()}};
        const QByteArray expected = "{\n"
                                    "    \"Upper\": [\n"
                                    "    ],\n"
                                    "    \"alpha\": \"text \\\"quoted\\\"\",\n"
                                    "    \"empty\": {\n"
                                    "    },\n"
                                    "    \"zeta\": [\n"
                                    "        1,\n"
                                    "        2.5,\n"
                                    "        {\n"
                                    "            \"a\": null,\n"
                                    "            \"b\": true\n"
                                    "        }\n"
                                    "    ]\n"
                                    "}\n";
        QCOMPARE(VelaJsonWriter::write(QJsonValue(value)), expected);
        // The way through QVariantMap must give the same bytes, including null, true and the
        // difference between 1 and 2.5.
        QCOMPARE(VelaJsonWriter::writeVariant(value.toVariantMap()), expected);
        QCOMPARE(VelaJsonWriter::write(QJsonDocument(value)), expected);
        // QJsonDocument holds an object or an array, so bare values are written through the
        // QJsonValue overload. They end with a line feed too.
        QCOMPARE(VelaJsonWriter::write(QJsonValue(42)), QByteArray("42\n"));
        QCOMPARE(VelaJsonWriter::write(QJsonValue("a\"b")), QByteArray("\"a\\\"b\"\n"));
    }

    // A plain name has no slash or backslash, is not empty and does not consist of dots alone.
    // Dots followed by other text are allowed.
    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("picture") << "photo.jpg" << true;
        QTest::newRow("no extension") << "photo" << true;
        QTest::newRow("leading dot") << ".hidden" << true;
        QTest::newRow("dots and text") << "..a" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("many dots") << "....." << false;
        QTest::newRow("slash") << "a/b.png" << false;
        QTest::newRow("parent") << "../b.png" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("backslash") << "a\\b.png" << false;
        // In a regular expression "$" also matches before a final line feed, so a test for "^\.+$"
        // would take this name for dots alone. The expected result is that the line feed counts as
        // text.
        QTest::newRow("dot and line feed") << ".\n" << true;
    }

    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(VelaFileName::isPlain(name), plain);
    }
};

// The .moc file has to be included after the classes, because both Q_OBJECT classes are defined in
// this .cpp file and not in a header.
VELA_TEST_MAIN(TestVelaRovaServer)
#include "tst_velarovaserver.moc"
