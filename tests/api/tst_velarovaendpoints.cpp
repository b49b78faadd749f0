/*
 * Exercises the HTTP endpoints of a VelaRovaServer over a live connection and checks the answers,
 * the signals it emits, and the folders and settings it leaves on disk. Before each test the
 * fixture empties the queue directory and starts a fresh server with one connected client. The
 * request helper sends through that client, while the server object is also driven directly
 * through its status reports and watched with signal spies. Queue tests build order folders with
 * chosen ages and compare the server's listing, byte for byte, with one computed here from the
 * same directory. The settings object outlives a single server, so tests that change a setting
 * assign it again at their end.
 */
#include "VelaFileName.h"
#include "VelaJsonWriter.h"
#include "VelaOrderFolder.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSettings.h"
#include "VelaTemplateList.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"
#include "VelaTestOrderName.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

using Response = VelaTestHttpClient::Response;

namespace {

// Key under which an order lists its entries; the internal jobs are expected to use it and the
// reprinted order is built with it.
const QString stickerProduct = "KAV_ZoduvorAvivavoProduct:10x15ips";

// A folder in the queue directory holding empty files of the given names, last modified at
// secondsAgo before now.
void makeQueueFolder(const QString& name, const QStringList& files, int secondsAgo)
{
    // A name with a leading dot is used literally, so that a test can create a folder such as
    // "...done"; other names pass through orderFolderName, which has to give the same result for
    // the same label, because tests call it again later to find the folder.
    const QString folder =
        VelaRovaTestServer::queueDirectory() + '/' + (name.startsWith('.') ? name : orderFolderName(name));
    // A failed check in a helper returns only from the helper, so the calling test goes on and the
    // failure is recorded against it.
    QVERIFY(QDir().mkpath(folder));
    // Each file holds its own name as its content, which lets a test recognise a copied file: a
    // copy of "photo.jpg" must read "photo.jpg".
    for (const QString& file : files)
        writeTestFile(folder + '/' + file, file.toUtf8());
    // The time is set last because creating files in a folder moves its modification time to now.
    // With secondsAgo 7200 the folder counts as two hours old.
    const timespec when{time(nullptr) - secondsAgo, 0};
    const timespec times[2]{when, when};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0);
}

// GET "/queue" as reading the queue directory afresh answers it: every ".done" folder, newest first
// as QDir sorts by time, written whole.
QByteArray freshQueueListing()
{
    // This is the expected value for the endpoint's raw body, so it goes through the same JSON
    // writer; a difference in formatting or in the order of the folders fails the comparison just
    // as a wrong value does.
    QVariantList orders;
    const QFileInfoList folders =
        QDir(VelaRovaTestServer::queueDirectory()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    // The suffix is what follows the last dot, so "x.y.done" passes the first condition and is
    // dropped by the name check. Hidden folders don't get this far, as the directory filter
    // doesn't ask for them.
    for (const QFileInfo& folder : folders) {
        if (folder.suffix() != "done" || !VelaFileName::isOrderFolderName(folder.fileName()))
            continue;
        // Name filters ignore case unless told otherwise, so "b.PNG" matches "*.png". Sorting
        // ignores case too, which puts "a.JPEG" before "B.png".
        const QStringList images =
            QDir(folder.filePath()).entryList({"*.jpeg", "*.jpg", "*.png"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        // What the folder's files tell of the order, as read afresh.
        QVariantMap order = VelaOrderFolder(folder.filePath()).describe();
        // These keys go in after the description read from the folder's files, so they win should
        // it hold one of the same name.
        order.insert("name", folder.baseName());
        order.insert("date", folder.lastModified().toString(Qt::ISODate));
        order.insert("state", folder.suffix());
        order.insert("images", images);
        orders.append(order);
    }
    return VelaJsonWriter::writeVariant(orders);
}

// QJsonObject keeps its keys sorted, so expected lists have to be written in sorted order,
// whatever order the server wrote them in.
QStringList keysOf(const Response& response)
{
    return VelaRovaTestServer::json(response).object().keys();
}

// Gives 0 when the body is no JSON object or has no numeric code, so a missing code can't pass for
// one of the expected ones, which are all above 0.
int errorCode(const Response& response)
{
    return VelaRovaTestServer::json(response).object().value("code").toInt();
}

// Parsed rather than raw, so comparisons of orders don't depend on spacing or the order of keys.
QJsonDocument orderOf(const QString& folder)
{
    return QJsonDocument::fromJson(readTestFile(folder + "/order.json"));
}

// Reads the environment at each call, so XDG_CONFIG_HOME has to be set by the time a test asks for
// the path.
QString settingsFile()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Korven.ST/VelaService.ini");
}

QByteArray command(const QString& cmd)
{
    return QJsonDocument(QJsonObject{{"cmd", cmd}}).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test runs init and cleanup around every test function, and around every row where a function
// has a "_data" partner. The partner declares the columns that the test fetches by the same name
// and type, so a column and its QFETCH have to change together.
class TestVelaRovaEndpoints : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void statusSelection_data();
    void statusSelection();
    void statusAlwaysNamesProtocolAndVersion();
    void laterReportsOverrideEarlierKeys();
    void faultsAreServedWithTheirRemedy();
    void statusAnswersFollowEveryReport();

    void commandEmitsSignal_data();
    void commandEmitsSignal();
    void commandWithoutJsonIsRefused();
    void internalJobEntersQueue_data();
    void internalJobEntersQueue();

    void queueListsFinishedOrdersNewestFirst();
    void queueListingIsTheDirectoryReadAfresh();
    void queueListingFollowsEveryChangeAtOnce();
    void reprint_data();
    void reprint();
    void deleteFinishedOrder_data();
    void deleteFinishedOrder();

    void configRoundTripChangesNothing();
    void configTakesValuesSentAsText();
    void configWithoutJsonIsRefused();
    void configRefusesBadValues_data();
    void configRefusesBadValues();

    void templatesListsBuiltInOutlines();
    void templateNamesFallBackToFileNames();
    void firmware();
    void methodsListsRoutes();
    void wrongMethod_data();
    void wrongMethod();

private:
    Response request(const QByteArray& method, const QByteArray& path, const QByteArray& body = QByteArray(),
                     const VelaTestHttpClient::Headers& headers = VelaTestHttpClient::Headers());
    QStringList queueFolders() const;

    // Members are destroyed in reverse order of declaration, so the client goes before the server
    // even without cleanup having run. Keep the client declared second.
    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<VelaTestHttpClient> m_client;
};

// Starting from an empty queue lets tests compare the complete list of folders afterwards. The
// directory is made again before the server starts, so the server finds it in place.
void TestVelaRovaEndpoints::init()
{
    QDir(VelaRovaTestServer::queueDirectory()).removeRecursively();
    QVERIFY(QDir().mkpath(VelaRovaTestServer::queueDirectory()));
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
    QVERIFY(m_client->isConnected());
}

// The client is closed first, while the server it is connected to still exists.
void TestVelaRovaEndpoints::cleanup()
{
    m_client.reset();
    m_server.reset();
}

// A body goes out labelled as JSON, as JSON clients send it, unless the headers say otherwise.
Response TestVelaRovaEndpoints::request(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                        const VelaTestHttpClient::Headers& headers)
{
    // Header names are compared in lower case, so "content-type" in any spelling keeps the JSON
    // label from being added. A body that isn't JSON, such as "cmd=eject", still goes out labelled
    // as JSON unless the caller says otherwise; the tests of refused bodies rely on that.
    VelaTestHttpClient::Headers sent = headers;
    const bool typed = std::any_of(headers.cbegin(), headers.cend(),
                                   [](const auto& line) { return line.first.toLower() == "content-type"; });
    if (!body.isEmpty() && !typed)
        sent.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return m_client->request(method, VelaRovaTestServer::path(path), body, sent);
}

// Hidden folders are included, so a dot folder left behind in the queue would show up as an
// unexpected entry. Files are not listed.
QStringList TestVelaRovaEndpoints::queueFolders() const
{
    return orderLabels(QDir(VelaRovaTestServer::queueDirectory())
                           .entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name));
}

// ---- Status -------------------------------------------------------------------------------------

void TestVelaRovaEndpoints::statusSelection_data()
{
    // The key lists are complete: a key too many in the answer fails a row just as a missing one
    // does. They are in sorted order, as keysOf returns them.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("keys");

    // With the fault keys, which every device report brings.
    const QStringList basic{"cutterScan",    "fault",         "faultCopies", "faultCopy", "faultOrder",
                            "faultRemedy",   "faultSeverity", "faultText",   "faults",    "printCountState",
                            "printerStatus", "printerType",   "protocol",    "version"};
    QTest::newRow("no elements") << QByteArray() << basic;
    QTest::newRow("basic") << QByteArray("?elements=basic") << basic;
    QTest::newRow("basic twice and a basic key") << QByteArray("?elements=basic,cutterScan,basic") << basic;
    // Here cutterPaperAngle is expected although it was reported with a null value. Asking for it
    // by name, in the "null value" row below, gives an answer without it.
    QTest::newRow("all") << QByteArray("?elements=all")
                         << QStringList{"cutterPaperAngle", "cutterScan",  "events",     "fault",
                                        "faultCopies",      "faultCopy",   "faultOrder", "faultRemedy",
                                        "faultSeverity",    "faultText",   "faults",     "printCountState",
                                        "printerStatus",    "printerType", "protocol",   "version",
                                        "workshopNote"};
    // A list of names brings just the named keys, without protocol and version. The empty piece
    // between the commas is skipped, while a list made of nothing but empty pieces falls back to
    // the basic selection.
    QTest::newRow("list with an empty piece")
        << QByteArray("?elements=printerStatus,,events") << QStringList{"events", "printerStatus"};
    QTest::newRow("only commas") << QByteArray("?elements=,,") << basic;
    // A key that isn't known is left out without an error: the answer is still 200, with an empty
    // object.
    QTest::newRow("unknown key") << QByteArray("?elements=nothingLikeThis") << QStringList();
    QTest::newRow("null value") << QByteArray("?elements=cutterPaperAngle") << QStringList();
    // Neither the key nor the word "all" is recognised in another case, so nothing is selected.
    QTest::newRow("case-sensitive") << QByteArray("?elements=PrinterStatus,ALL") << QStringList();
}

void TestVelaRovaEndpoints::statusSelection()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, keys);
    // The report holds a basic key, a null, a nested list and a key of no special standing, so
    // each kind of value meets each selection. The fault keys in the expected lists are not
    // reported here; the server adds them itself.
    m_server->api()->statusChanged({{"printerType", "DNP DS620"},
                                    {"printerStatus", "Idle"},
                                    {"cutterScan", "00ff10"},
                                    {"cutterPaperAngle", QVariant()},
                                    {"events", QVariantList{QVariantMap{{"type", 1}}}},
                                    {"workshopNote", "not a basic element"}});

    const Response response = request("GET", "/status" + query);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(keysOf(response), keys);
    // Counted in the raw text because a JSON parser folds repeated keys into one. It matters for
    // the row that asks for cutterScan both by name and through "basic" given twice.
    QVERIFY(response.body.count("\"cutterScan\"") <= 1);
}

// No report has reached this fresh server, so the two fixed keys make up the whole answer; the
// fault keys appear only once a report has come in.
void TestVelaRovaEndpoints::statusAlwaysNamesProtocolAndVersion()
{
    const Response response = request("GET", "/status");
    QCOMPARE(response.statusCode, 200);
    const QJsonObject status = VelaRovaTestServer::json(response).object();
    QCOMPARE(status.value("protocol").toString(), QString("2.3"));
    QCOMPARE(status.value("version").toString(), QString("1.02.5995"));
    QCOMPARE(status.size(), 2);
}

// Reports are merged key by key. The second one replaces printerStatus and adds cutterStatus,
// while printerMedium keeps the value it got from the first.
void TestVelaRovaEndpoints::laterReportsOverrideEarlierKeys()
{
    m_server->api()->statusChanged({{"printerStatus", "Printing"}, {"printerMedium", "6x4"}});
    m_server->api()->statusChanged({{"printerStatus", "Idle"}, {"cutterStatus", "Idle"}});

    const QJsonObject status =
        VelaRovaTestServer::json(request("GET", "/status?elements=printerStatus,printerMedium,cutterStatus")).object();
    QCOMPARE(status.value("printerStatus").toString(), QString("Idle"));
    QCOMPARE(status.value("printerMedium").toString(), QString("6x4"));
    QCOMPARE(status.value("cutterStatus").toString(), QString("Idle"));
}

// The paper runs out while a copy waits, then comes back; the threshold of the paper count is a
// setting that counts from the next request on.
void TestVelaRovaEndpoints::faultsAreServedWithTheirRemedy()
{
    // The count runs through the whole test: the first report, the start of the fault and its end
    // each add one, giving 1, 2 and 3.
    QSignalSpy faults(m_server->api(), &VelaRovaServer::faultsChanged);
    m_server->api()->statusChanged({{"printerStatus", "Idle"}, {"printCountRemaining", 392}, {"cutterStatus", "Idle"}});
    QCOMPARE(faults.count(), 1);
    // The printer's state makes the fault, and the queue keys say which order and copy it holds
    // up; they come back as faultOrder "order-7" and faultCopy 2.
    m_server->api()->statusChanged({{"printerStatus", "PaperEmpty"},
                                    {"queueState", "waiting for printer: PaperEmpty"},
                                    {"queueOrder", "order-7"},
                                    {"queueCopy", 2},
                                    {"queueCopies", 3}});
    QCOMPARE(faults.count(), 2);
    QCOMPARE(faults.last().value(0).toMap().value("fault").toString(), QString("PaperEmpty"));
    QJsonObject status = VelaRovaTestServer::json(request("GET", "/status")).object();
    QCOMPARE(status.value("fault").toString(), QString("PaperEmpty"));
    QCOMPARE(status.value("faultRemedy").toString(), QString("Load paper and ribbon, then close the cover"));
    QCOMPARE(status.value("faultOrder").toString(), QString("order-7"));
    QCOMPARE(status.value("faultCopy").toInt(), 2);
    // The last reported count is still 392, so the state "out" follows from the printer being out
    // of paper and not from the number.
    QCOMPARE(status.value("printCountState").toString(), QString("out"));
    QCOMPARE(status.value("faults").toArray().size(), 1);

    // The queue keys of the earlier report are not sent again or cleared here, yet faultOrder has
    // to be empty once no fault is left.
    m_server->api()->statusChanged({{"printerStatus", "Printing"}, {"queueState", "printing"}});
    status = VelaRovaTestServer::json(request("GET", "/status")).object();
    QCOMPARE(status.value("fault").toString(), QString(""));
    QCOMPARE(status.value("faultOrder").toString(), QString(""));
    QCOMPARE(status.value("faults").toArray().size(), 0);
    // With the fault gone the count of 392 decides again, and it lies above the threshold in
    // force.
    QCOMPARE(status.value("printCountState").toString(), QString("ok"));
    QCOMPARE(faults.count(), 3);

    // Raising the threshold to 400 puts the unchanged count of 392 below it, so the next answer
    // turns to "low" and a PaperLow notice without a new report from the device.
    VelaSettings::instance()->setPrintsLeftWarning(400);
    status = VelaRovaTestServer::json(request("GET", "/status")).object();
    QCOMPARE(status.value("printCountState").toString(), QString("low"));
    QCOMPARE(status.value("fault").toString(), QString("PaperLow"));
    QCOMPARE(status.value("faultSeverity").toString(), QString("notice"));
    // The settings object is shared by all tests in the process, so the threshold must not stay at
    // 400, where ordinary counts would raise a notice.
    VelaSettings::instance()->setPrintsLeftWarning(50);
}

// Answers are made once per selection; every device report is in the next one, whichever the
// selection and however many were asked for in between.
void TestVelaRovaEndpoints::statusAnswersFollowEveryReport()
{
    // Both keys checked below must appear for each of these, so cutterStatus has to be part of the
    // default and basic selections once it has been reported.
    const QList<QByteArray> selections{"", "?elements=basic", "?elements=all", "?elements=printerStatus,cutterStatus"};
    QList<QByteArray> many;
    // Forty different queries that select the same two known keys. The piece "other0" to "other39"
    // names no reported key and serves only to make each selection distinct.
    for (int i = 0; i < 40; ++i)
        many.append("?elements=cutterStatus,printerStatus,other" + QByteArray::number(i));
    const auto statusOf = [this](const QByteArray& selection) {
        return VelaRovaTestServer::json(request("GET", "/status" + selection)).object();
    };
    const auto allSay = [&](const QList<QByteArray>& asked, const QString& printer, const QString& cutter) {
        for (const QByteArray& selection : asked) {
            // A key missing from the answer reads as an empty string and so counts as a mismatch,
            // the same as an outdated value.
            const QJsonObject status = statusOf(selection);
            if (status.value("printerStatus").toString() != printer
                || status.value("cutterStatus").toString() != cutter)
                return false;
        }
        return true;
    };

    m_server->api()->statusChanged({{"printerStatus", "Idle"}, {"cutterStatus", "Idle"}});
    // Asked twice without a report in between, so that an answer made earlier is served again
    // before the next report has to replace it.
    QVERIFY(allSay(selections, "Idle", "Idle"));
    QVERIFY(allSay(selections, "Idle", "Idle"));
    // Only the printer's state is reported, so the cutter's "Idle" must carry over into every new
    // answer.
    m_server->api()->statusChanged({{"printerStatus", "Printing"}});
    QVERIFY(allSay(selections, "Printing", "Idle"));
    QVERIFY(allSay(many, "Printing", "Idle"));
    // The long list is asked first this time, so the four usual selections are checked after forty
    // others have been answered since the report.
    m_server->api()->statusChanged({{"cutterStatus", "Cutting"}});
    QVERIFY(allSay(many, "Printing", "Cutting"));
    QVERIFY(allSay(selections, "Printing", "Cutting"));
    // HEAD is answered without a body even though a status exists.
    QCOMPARE(request("HEAD", "/status").body, QByteArray());
}

// ---- Commands -----------------------------------------------------------------------------------

void TestVelaRovaEndpoints::commandEmitsSignal_data()
{
    // A row fills at most one of the two argument lists; the empty one means that its signal must
    // stay silent.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QVariantList>("enable"); // arguments of enableService, or empty
    QTest::addColumn<QVariantList>("execute"); // arguments of executeCommand, or empty

    QTest::newRow("enableService") << command("enableService") << QVariantList{true} << QVariantList();
    QTest::newRow("disableService") << command("disableService") << QVariantList{false} << QVariantList();
    // These names reach executeCommand unchanged as its single argument. The two service commands
    // are the ones turned into a flag instead.
    for (const char* cmd : {"formatEvents", "manualPaperFeed", "eject", "motorsOff", "calibrate", "scanNorth"})
        QTest::newRow(cmd) << command(cmd) << QVariantList() << QVariantList{QString(cmd)};
    // Valid JSON without a "cmd" is not refused. The command goes out as an empty string, also
    // when the body is an array and no object at all.
    QTest::newRow("without cmd") << QByteArray("{\"other\": 1}") << QVariantList() << QVariantList{QString()};
    QTest::newRow("array body") << QByteArray("[1, 2]") << QVariantList() << QVariantList{QString()};
}

void TestVelaRovaEndpoints::commandEmitsSignal()
{
    QFETCH(QByteArray, body);
    QFETCH(QVariantList, enable);
    QFETCH(QVariantList, execute);
    // The spies are set up before the request, as a spy records only what is emitted after it is
    // made.
    QSignalSpy enableSpy(m_server->api(), &VelaRovaServer::enableService);
    QSignalSpy executeSpy(m_server->api(), &VelaRovaServer::executeCommand);
    QSignalSpy enqueuedSpy(m_server->api(), &VelaRovaServer::sessionEnqueued);

    const Response response = request("POST", "/status", body);
    QCOMPARE(response.statusCode, 204);
    QVERIFY(response.body.isEmpty());
    QVERIFY(response.header("Content-Type").isEmpty());
    // Both counts are checked before first() is called, since first() on an empty spy is not
    // allowed.
    QCOMPARE(enableSpy.size(), enable.isEmpty() ? 0 : 1);
    QCOMPARE(executeSpy.size(), execute.isEmpty() ? 0 : 1);
    if (!enable.isEmpty())
        QCOMPARE(enableSpy.first(), enable);
    if (!execute.isEmpty())
        QCOMPARE(executeSpy.first(), execute);
    // A plain command must leave the queue alone; internal jobs such as "testPrint" are what adds
    // an order.
    QCOMPARE(enqueuedSpy.size(), 0);
    QVERIFY(queueFolders().isEmpty());
}

void TestVelaRovaEndpoints::commandWithoutJsonIsRefused()
{
    QSignalSpy executeSpy(m_server->api(), &VelaRovaServer::executeCommand);
    const Response response = request("POST", "/status", "cmd=eject");
    QCOMPARE(response.statusCode, 400);
    QCOMPARE(errorCode(response), 3);
    // Only the beginning of the message is compared, as the rest describes the parse error.
    QVERIFY(VelaRovaTestServer::json(response).object().value("message").toString().startsWith(
        "JSONException: Invalid data: "));
    QCOMPARE(executeSpy.size(), 0);
}

void TestVelaRovaEndpoints::internalJobEntersQueue_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QStringList>("resources");
    QTest::addColumn<QJsonArray>("entries");

    // The test print brings its own order.json among the resources, whereas the calibration has
    // none. Both must end with an order that lists the picture first and the outline second.
    QTest::newRow("testPrint") << "testPrint"
                               << QStringList{":/testprint/order.json", ":/testprint/testprint.jpg",
                                              ":/testprint/testprint.svg"}
                               << QJsonArray{QJsonObject{{"file", "testprint.jpg"}},
                                             QJsonObject{{"file", "testprint.svg"}}};
    QTest::newRow("calibration") << "calibration"
                                 << QStringList{":/calibration/calibration.png", ":/calibration/calibration.svg"}
                                 << QJsonArray{QJsonObject{{"file", "calibration.png"}},
                                               QJsonObject{{"file", "calibration.svg"}}};
}

void TestVelaRovaEndpoints::internalJobEntersQueue()
{
    QFETCH(QString, cmd);
    QFETCH(QStringList, resources);
    QFETCH(QJsonArray, entries);
    QSignalSpy enqueuedSpy(m_server->api(), &VelaRovaServer::sessionEnqueued);

    const Response response = request("POST", "/status", command(cmd));
    QCOMPARE(response.statusCode, 204);
    // One signal per job, and its argument is the name of the new folder in the queue directory,
    // which the following steps use to find the files.
    QCOMPARE(enqueuedSpy.size(), 1);
    const QString id = enqueuedSpy.first().first().toString();
    QCOMPARE(queueFolders(), QStringList{id});

    const QString folder = VelaRovaTestServer::queueDirectory() + '/' + id;
    QStringList expectedFiles;
    for (const QString& resource : resources) {
        const QString name = resource.mid(resource.lastIndexOf('/') + 1);
        expectedFiles.append(name);
        // Pictures and outlines must be exact copies of the resources. The order file is compared
        // as parsed JSON further down instead.
        if (name != "order.json")
            QCOMPARE(readTestFile(folder + '/' + name), readTestFile(resource));
    }
    // The calibration's order file is not a resource, so it has to be written by the server and is
    // expected all the same.
    if (!expectedFiles.contains("order.json"))
        expectedFiles.append("order.json");
    expectedFiles.sort();
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expectedFiles);
    // An order is an array with one object per product; the object maps the product to its list of
    // files.
    QCOMPARE(orderOf(folder), QJsonDocument(QJsonArray{QJsonObject{{stickerProduct, entries}}}));
    // The session directory must not keep a folder of that name once the job is in the queue.
    QVERIFY(!QDir(VelaRovaTestServer::sessionDirectory() + '/' + id).exists());
}

// ---- Finished orders ----------------------------------------------------------------------------

void TestVelaRovaEndpoints::queueListsFinishedOrdersNewestFirst()
{
    // The folders are made out of order of age, so the expected order can't come from the order of
    // creation. Ages of 60, 7200 and 86400 seconds give "newer", "older", "oldest".
    makeQueueFolder("older.done", {"b.PNG", "order.json", "c.jpeg", "notes.txt", "a.jpg", "cut.svg"}, 7200);
    makeQueueFolder("newer.done", {"only.png"}, 60);
    // Neither a folder without a suffix nor one ending in ".old" is a finished order, and
    // "plain.done" below is a file. That leaves three of the six entries.
    makeQueueFolder("pending", {"waiting.png"}, 10);
    makeQueueFolder("retired.old", {"x.png"}, 30);
    makeQueueFolder("oldest.done", {}, 86400);
    writeTestFile(VelaRovaTestServer::queueDirectory() + "/plain.done", "not a folder");

    const Response response = request("GET", "/queue");
    QCOMPARE(response.statusCode, 200);
    const QJsonArray orders = VelaRovaTestServer::json(response).array();
    QCOMPARE(orders.size(), 3);
    QStringList names;
    for (const QJsonValue& order : orders)
        names.append(orderLabel(order.toObject().value("name").toString()));
    QCOMPARE(names, (QStringList{"newer", "older", "oldest"}));

    const QJsonObject older = orders.at(1).toObject();
    QCOMPARE(older.value("state").toString(), QString("done"));
    // The order file, the text file and the outline are no pictures and don't appear. The rest is
    // sorted by name, with the upper-case suffix kept as it is on disk.
    QCOMPARE(older.value("images").toArray(), (QJsonArray{"a.jpg", "b.PNG", "c.jpeg"}));
    const QFileInfo folder(VelaRovaTestServer::queueDirectory() + '/' + orderFolderName("older.done"));
    // The date is read back from the folder rather than worked out from the age, which avoids a
    // mismatch should a second pass between the two.
    QCOMPARE(older.value("date").toString(), folder.lastModified().toString(Qt::ISODate));
    QCOMPARE(orders.at(2).toObject().value("images").toArray(), QJsonArray());
}

void TestVelaRovaEndpoints::queueListingIsTheDirectoryReadAfresh()
{
    // An empty queue is compared first, so the later listing has to replace an answer that was
    // already given.
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    // These folders share one age, apart from a clock tick between them, so the comparison also
    // covers how equal times are ordered; the server has to settle them as QDir does.
    for (const char* name : {"b.done", "a.done", "c.done", "x.y.done"})
        makeQueueFolder(name, {"photo.jpg", "order.json"}, 600);
    makeQueueFolder("older.done", {"B.png", "a.JPEG"}, 7200);
    makeQueueFolder("empty.done", {}, 3600);
    makeQueueFolder("pending", {"photo.jpg"}, 10);
    writeTestFile(VelaRovaTestServer::queueDirectory() + "/file.done", "not a folder");
    // Two folders with the right suffix but no order's name, one of them hidden. Neither may be
    // listed, nor may the file made above.
    QVERIFY(QDir().mkpath(VelaRovaTestServer::queueDirectory() + "/.hidden.done"));
    QVERIFY(QDir().mkpath(VelaRovaTestServer::queueDirectory() + "/not-an-order.done"));

    const Response response = request("GET", "/queue");
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.body, freshQueueListing());
    // "x.y.done" is no name the service gives an order.
    QCOMPARE(VelaRovaTestServer::json(response).array().size(), 5);
    // Asked again with nothing changed, the answer must stay the same to the byte.
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
}

// Deleted, newly finished and removed orders show in the next answer, however quickly they follow
// each other.
void TestVelaRovaEndpoints::queueListingFollowsEveryChangeAtOnce()
{
    makeQueueFolder("first.done", {"photo.jpg"}, 300);
    makeQueueFolder("second.done", {"photo.jpg"}, 200);
    makeQueueFolder("waiting", {"photo.jpg"}, 100);
    const QString queue = VelaRovaTestServer::queueDirectory();
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());

    // Finishing an order is a rename that adds ".done". It changes the queue directory but no file
    // inside the order, and the listing must grow from two orders to three.
    QVERIFY(
        QDir().rename(queue + '/' + orderFolderName("waiting"), queue + '/' + orderFolderName("waiting") + ".done"));
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    QCOMPARE(VelaRovaTestServer::json(request("GET", "/queue")).array().size(), 3);

    // Pictures put into a finished order show; so does a second change within the same tick of
    // the file system's clock, which leaves the folder's time as it was when it was last read.
    writeTestFile(queue + '/' + orderFolderName("second.done") + "/added.png", "added");
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    // The folder's times are taken after "added.png" has been listed, then put back once
    // "also.jpg" is written. The modification time is thus the one the server last saw although
    // the content differs, so a listing that trusted this time alone would miss the new picture.
    const QByteArray second = QFile::encodeName(queue + '/' + orderFolderName("second.done"));
    struct stat before;
    QCOMPARE(stat(second.constData(), &before), 0);
    writeTestFile(queue + '/' + orderFolderName("second.done") + "/also.jpg", "also");
    const timespec times[2]{before.st_atim, before.st_mtim};
    QCOMPARE(utimensat(AT_FDCWD, second.constData(), times, 0), 0);
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    // Names the new picture outright, so the check doesn't rest on the two listings agreeing with
    // each other.
    QVERIFY(request("GET", "/queue").body.contains("also.jpg"));

    // The rovaId is the order's folder name without ".done"; the server finds the finished folder
    // from it.
    QCOMPARE(request("DELETE", "/queue", QByteArray(), {{"rovaId", orderFolderName("first").toUtf8()}}).statusCode,
             204);
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    makeQueueFolder("third.done", {"a.png", "b.png"}, 50);
    QCOMPARE(request("GET", "/queue").body, freshQueueListing());
    // Removed behind the server's back, without a request, so the server can learn of it only from
    // the directory.
    QVERIFY(QDir(queue + '/' + orderFolderName("second.done")).removeRecursively());
    const Response response = request("GET", "/queue");
    QCOMPARE(response.body, freshQueueListing());
    QStringList names;
    for (const QJsonValue& order : VelaRovaTestServer::json(response).array())
        names.append(orderLabel(order.toObject().value("name").toString()));
    // The first order was deleted by request and the second removed on disk. Of the rest, "third"
    // is 50 seconds old and "waiting" 100, so "third" comes first.
    QCOMPARE(names, (QStringList{"third", "waiting"}));
}

void TestVelaRovaEndpoints::reprint_data()
{
    QTest::addColumn<QByteArray>("rovaId");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");

    // The complete, valid body. Each variant below is a copy with one thing changed, so that a
    // refusal can be put down to that one thing.
    const QJsonObject good{{"cmd", "print"},
                           {"login", VelaRovaTestServer::login},
                           {"password", VelaRovaTestServer::password},
                           {"apiAccessKey", VelaRovaTestServer::accessKey()}};
    QJsonObject wrongPassword = good;
    wrongPassword.insert("password", "guess");
    QJsonObject unknownKey = good;
    unknownKey.insert("apiAccessKey", "00000000-0000-0000-0000-000000000000");
    QJsonObject otherCommand = good;
    otherCommand.insert("cmd", "delete");
    QJsonObject withoutCredentials{{"cmd", "print"}};

    // The code column has no meaning for a 204 and is not looked at there.
    QTest::newRow("good credentials") << QByteArray("finished") << good << 204 << 0;
    QTest::newRow("wrong password") << QByteArray("finished") << wrongPassword << 400 << 3;
    QTest::newRow("unknown access key") << QByteArray("finished") << unknownKey << 400 << 3;
    QTest::newRow("no credentials") << QByteArray("finished") << withoutCredentials << 400 << 3;
    QTest::newRow("cmd not print") << QByteArray("finished") << otherCommand << 400 << 3;
    // A missing rovaId is answered with 401 and code 5 even though the credentials in the body are
    // good; wrong credentials, by contrast, give 400 and code 3.
    QTest::newRow("no rovaId") << QByteArray() << good << 401 << 5;
    // This path would lead back to an existing order, so it is refused for its form and not
    // because nothing is there.
    QTest::newRow("rovaId with a slash") << QByteArray("../queue/finished") << good << 400 << 3;
    QTest::newRow("no such order") << QByteArray("missing") << good << 400 << 3;
}

void TestVelaRovaEndpoints::reprint()
{
    QFETCH(QByteArray, rovaId);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(int, code);
    // The quantity of 2 is there to show that the copy keeps the order's details and not just its
    // files.
    const QByteArray order = "[{\"" + stickerProduct.toUtf8() + "\": [{\"file\": \"photo.jpg\", \"qty\": 2}]}]";
    makeQueueFolder("finished.done", {"photo.jpg", "outline.svg"}, 600);
    writeTestFile(VelaRovaTestServer::queueDirectory() + '/' + orderFolderName("finished.done") + "/order.json", order);
    QSignalSpy enqueuedSpy(m_server->api(), &VelaRovaServer::sessionEnqueued);

    VelaTestHttpClient::Headers headers;
    // A plain label is turned into the folder name that makeQueueFolder gave it. Anything with a
    // path or a leading dot is sent as it stands, so the server meets the odd value itself. An
    // empty label means that no header is sent.
    if (!rovaId.isEmpty())
        headers.append(
            {"rovaId",
             VelaFileName::isPlain(rovaId) && !rovaId.startsWith('.') ? orderFolderName(rovaId).toUtf8() : rovaId});
    const Response response = request("POST", "/queue", QJsonDocument(body).toJson(), headers);
    QCOMPARE(response.statusCode, status);
    if (status != 204) {
        QCOMPARE(errorCode(response), code);
        // Wrong credentials, another command, a bad name and a missing order all get the same
        // text, so the answer doesn't tell which of them it was.
        if (code == 3)
            QCOMPARE(VelaRovaTestServer::json(response).object().value("message").toString(),
                     QString("Invalid message body"));
        // A refusal must leave no trace: no signal, no new folder in the queue and nothing left in
        // the session directory.
        QCOMPARE(enqueuedSpy.size(), 0);
        QCOMPARE(queueFolders(), QStringList{"finished.done"});
        QVERIFY(QDir(VelaRovaTestServer::sessionDirectory()).isEmpty());
        return;
    }
    QCOMPARE(enqueuedSpy.size(), 1);
    const QString id = enqueuedSpy.first().first().toString();
    // The original stays in place and the copy gets an id of its own. Sorting puts the two in the
    // order of the directory listing, wherever the new id falls.
    QStringList expected{"finished.done", id};
    expected.sort();
    QCOMPARE(queueFolders(), expected);
    const QString copy = VelaRovaTestServer::queueDirectory() + '/' + id;
    QCOMPARE(QDir(copy).entryList(QDir::Files, QDir::Name), (QStringList{"order.json", "outline.svg", "photo.jpg"}));
    // The copy must hold the same order as the finished one, and the photo must carry the content
    // that makeQueueFolder wrote.
    QCOMPARE(orderOf(copy), QJsonDocument::fromJson(order));
    QCOMPARE(readTestFile(copy + "/photo.jpg"), QByteArray("photo.jpg"));
}

void TestVelaRovaEndpoints::deleteFinishedOrder_data()
{
    QTest::addColumn<QByteArray>("rovaId");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("remaining"); // folders left in the queue directory

    // A refused request has to leave all three folders. The odd one, "...done", is what the name
    // ".." becomes when ".done" is appended, so the "dots only" row has a real folder that it
    // could hit.
    const QStringList all{"...done", "finished.done", "pending"};
    QTest::newRow("finished order") << QByteArray("finished") << 204 << QStringList{"...done", "pending"};
    QTest::newRow("no such order") << QByteArray("missing") << 404 << all;
    // Without a queue to cancel it with (the service's queue tests cancel pending orders).
    QTest::newRow("pending order") << QByteArray("pending") << 404 << all;
    // Without the header the answer is 401; every other refusal here is a 404, whether the name is
    // malformed or simply not found.
    QTest::newRow("no rovaId") << QByteArray() << 401 << all;
    QTest::newRow("slash") << QByteArray("../outside") << 404 << all;
    QTest::newRow("backslash") << QByteArray("..\\outside") << 404 << all;
    QTest::newRow("dots only") << QByteArray("..") << 404 << all;
}

void TestVelaRovaEndpoints::deleteFinishedOrder()
{
    QFETCH(QByteArray, rovaId);
    QFETCH(int, status);
    QFETCH(QStringList, remaining);
    makeQueueFolder("finished.done", {"photo.jpg", "order.json"}, 60);
    makeQueueFolder("pending", {"photo.jpg"}, 60);
    makeQueueFolder("...done", {"photo.jpg"}, 60);
    // Lies beside the queue directory. Appending ".done" to "../outside" leads exactly here, so
    // the folder must survive the rows with a slash or a backslash.
    const QString outside = VelaRovaTestServer::queueDirectory() + "/../outside.done";
    QVERIFY(QDir().mkpath(outside));

    VelaTestHttpClient::Headers headers;
    if (!rovaId.isEmpty())
        headers.append(
            {"rovaId",
             VelaFileName::isPlain(rovaId) && !rovaId.startsWith('.') ? orderFolderName(rovaId).toUtf8() : rovaId});
    const Response response = request("DELETE", "/queue", QByteArray(), headers);
    QCOMPARE(response.statusCode, status);
    if (status == 401)
        QCOMPARE(errorCode(response), 5);
    if (status == 404)
        QCOMPARE(errorCode(response), 19);
    QCOMPARE(queueFolders(), remaining);
    QVERIFY(QDir(outside).exists());
    // Cleared by hand because init empties only the queue directory.
    QVERIFY(QDir(outside).removeRecursively());
}

// ---- Configuration ------------------------------------------------------------------------------

void TestVelaRovaEndpoints::configRoundTripChangesNothing()
{
    // Settings are flushed before the file is read, so a write still pending can't later look like
    // a change made by the request.
    VelaSettings* settings = VelaSettings::instance();
    settings->sync();
    const QByteArray before = readTestFile(settingsFile());

    const Response got = request("GET", "/config");
    QCOMPARE(got.statusCode, 200);
    const QJsonObject configuration = VelaRovaTestServer::json(got).object();
    QCOMPARE(configuration.value("configPath").toString(), VelaSettings::basePath());
    QCOMPARE(configuration.value("queueDirectory").toString(), settings->queuePath());
    QVERIFY(configuration.contains("hardwareSetup"));
    // The accounts are a setting that must not be readable through this endpoint.
    QVERIFY(!configuration.contains("apiAccounts"));

    // The answer goes back exactly as it came, so every value the server writes out must also be
    // one that it accepts, including those it doesn't let clients change, such as configPath.
    const Response posted = request("POST", "/config", got.body);
    QCOMPARE(posted.statusCode, 204);
    settings->sync();
    // Compared as raw bytes: posting unchanged values must not add entries to the file or rewrite
    // any in another form.
    QCOMPARE(readTestFile(settingsFile()), before);
    QCOMPARE(request("GET", "/config").body, got.body);
}

void TestVelaRovaEndpoints::configTakesValuesSentAsText()
{
    VelaSettings* settings = VelaSettings::instance();
    // The current values are kept to be put back at the end, as the settings are shared with the
    // other tests.
    const int increase = settings->stickerCutIncrease();
    const bool draw = settings->stickerDrawCutPath();
    const QString base = VelaSettings::basePath();

    // A number and a flag sent as text are converted to their own types. The attempt to set
    // configPath is passed over without an error, and the path stays as it was.
    const QByteArray body = "{\"stickerCutIncrease\": \"23\", \"stickerDrawCutPath\": \"true\", "
                            "\"configPath\": \"/elsewhere\"}";
    QCOMPARE(request("POST", "/config", body).statusCode, 204);
    QCOMPARE(settings->stickerCutIncrease(), 23);
    QCOMPARE(settings->stickerDrawCutPath(), true);
    const QJsonObject configuration = VelaRovaTestServer::json(request("GET", "/config")).object();
    // toInt gives 0 for a JSON string, so this also shows that the value is served as a number and
    // not as the text that was sent.
    QCOMPARE(configuration.value("stickerCutIncrease").toInt(), 23);
    QCOMPARE(configuration.value("configPath").toString(), base);

    settings->setStickerCutIncrease(increase);
    settings->setStickerDrawCutPath(draw);
}

// The body would be a sensible setting in form notation, but it isn't JSON, so it is refused and
// the configuration stays the same.
void TestVelaRovaEndpoints::configWithoutJsonIsRefused()
{
    const QByteArray before = request("GET", "/config").body;
    const Response response = request("POST", "/config", "stickerCutIncrease=5");
    QCOMPARE(response.statusCode, 400);
    QCOMPARE(errorCode(response), 3);
    QCOMPARE(request("GET", "/config").body, before);
}

void TestVelaRovaEndpoints::configRefusesBadValues_data()
{
    // The messages are given without the "Invalid message body: " prefix, which the test adds.
    // They name the setting, its range and the value that was refused.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QString retention = "orderRetainHours must be a whole number from 1 to 87600, not ";
    QTest::newRow("retention not a number") << QByteArray(R"({"orderRetainHours": "abc"})") << retention + "'abc'";
    // A number and the same number as text give the same message, with the value in quotes. Null
    // and arrays have no such text, so they are described without quotes.
    QTest::newRow("retention zero") << QByteArray(R"({"orderRetainHours": 0})") << retention + "'0'";
    QTest::newRow("retention zero as text") << QByteArray(R"({"orderRetainHours": "0"})") << retention + "'0'";
    QTest::newRow("retention a fraction") << QByteArray(R"({"orderRetainHours": 1.5})") << retention + "'1.5'";
    QTest::newRow("retention null") << QByteArray(R"({"orderRetainHours": null})") << retention + "null";
    QTest::newRow("retention an array") << QByteArray(R"({"orderRetainHours": [168]})") << retention + "a JSON array";
    // Text is converted before the range is checked, so "70000" fails for its size and not for
    // being a string.
    QTest::newRow("port above 65535") << QByteArray(R"({"serverPort": "70000"})")
                                      << "serverPort must be a whole number from 0 to 65535, not '70000'";
    QTest::newRow("flag not a flag") << QByteArray(R"({"onlyLocal": "maybe"})")
                                     << "onlyLocal must be true or false, not 'maybe'";
    // Only a true flag or its text is taken; the number 2 is not read as true.
    QTest::newRow("flag a number") << QByteArray(R"({"stickerDrawCutPath": 2})")
                                   << "stickerDrawCutPath must be true or false, not '2'";
    QTest::newRow("usb id without colon")
        << QByteArray(R"({"cutterUSBDevice": "f1e7-5c04"})")
        << "cutterUSBDevice must be a vendor and a product id of 1 to 4 hexadecimal digits each, joined by a "
           "colon, not 'f1e7-5c04'";
    // The digits in front don't help: the entire text has to be a number.
    QTest::newRow("force with a command") << QByteArray(R"({"stickerCutterForce_Vela": "220;CUT"})")
                                          << "stickerCutterForce_Vela must be a whole number from 1 to 1000, not "
                                             "'220;CUT'";
    QTest::newRow("setup naming a path") << QByteArray(R"({"hardwareSetup": "../Orla"})")
                                         << "hardwareSetup must be a name of 1 to 64 letters, digits, '_' or '-', "
                                            "not '../Orla'";
    QTest::newRow("nose strength zero") << QByteArray(R"({"stickerNoseStrength": 0})")
                                        << "stickerNoseStrength must be a whole number from 1 to 60, not '0'";
    // All or none: the good values beside a bad one are not written either.
    QTest::newRow("good values beside a bad one")
        << QByteArray(R"({"stickerCutIncrease": "5", "hardwareSetup": "Orla_CX", "orderRetainHours": -1})")
        << retention + "'-1'";
    // Both faults are reported in one answer, joined by a semicolon, so the check doesn't stop at
    // the first.
    QTest::newRow("two bad values") << QByteArray(R"({"orderRetainHours": "x", "stickerCutIncrease": 101})")
                                    << retention
            + "'x'; stickerCutIncrease must be a whole number from 0 to 100, "
              "not '101'";
}

void TestVelaRovaEndpoints::configRefusesBadValues()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // The file and the served configuration are both recorded beforehand, as a value could change
    // in memory without reaching the disk yet.
    VelaSettings::instance()->sync();
    const QByteArray file = readTestFile(settingsFile());
    const QByteArray before = request("GET", "/config").body;

    const Response response = request("POST", "/config", body);
    QCOMPARE(response.statusCode, 400);
    QCOMPARE(errorCode(response), 3);
    QCOMPARE(VelaRovaTestServer::json(response).object().value("message").toString(),
             "Invalid message body: " + message);
    QCOMPARE(request("GET", "/config").body, before);
    // Flushed again so that a value wrongly accepted would be in the file by the time it is
    // compared.
    VelaSettings::instance()->sync();
    QCOMPARE(readTestFile(settingsFile()), file);
}

// ---- Templates, firmware, routes ----------------------------------------------------------------

void TestVelaRovaEndpoints::templatesListsBuiltInOutlines()
{
    const Response response = request("GET", "/templates");
    QCOMPARE(response.statusCode, 200);
    const QJsonArray templates = VelaRovaTestServer::json(response).array();
    // The count and the names are fixed, so adding or renaming a built-in outline means changing
    // this test as well.
    QCOMPARE(templates.size(), 6);
    QCOMPARE(templates.first().toObject(), (QJsonObject{{"file", "circle.svg"}, {"name", "Circle"}}));
    QStringList names;
    for (const QJsonValue& entry : templates)
        names.append(entry.toObject().value("name").toString());
    QCOMPARE(names, (QStringList{"Circle", "Hexagon", "Hexagons", "Rectangle", "Rounded rectangle", "Square"}));
}

void TestVelaRovaEndpoints::templateNamesFallBackToFileNames()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    // Each file covers one rule: "b.svg" has a title to be trimmed, "A.SVG" one that is not
    // directly under the root, "c.v1.svg" a blank one, and "d.svg" a good title in a document
    // whose root is never closed.
    writeTestFile(directory.filePath("b.svg"), "<svg><title>  Bee  </title><path d=\"M0,0\"/></svg>");
    writeTestFile(directory.filePath("A.SVG"), "<svg><g><title>nested</title></g></svg>");
    writeTestFile(directory.filePath("c.v1.svg"), "<svg><title>   </title></svg>");
    writeTestFile(directory.filePath("d.svg"), "<svg><title>Broken</title>");
    writeTestFile(directory.filePath("e.png"), "not an outline");

    // Only the trimmed title is used; the others fall back to the file name without its last
    // suffix, so "c.v1.svg" gives "c.v1". The suffix is matched in any case, and "e.png" is not
    // listed.
    const QVariantList expected{
        QVariantMap{{"file", "A.SVG"}, {"name", "A"}}, QVariantMap{{"file", "b.svg"}, {"name", "Bee"}},
        QVariantMap{{"file", "c.v1.svg"}, {"name", "c.v1"}}, QVariantMap{{"file", "d.svg"}, {"name", "d"}}};
    QCOMPARE(VelaTemplateList::list(directory.path()), expected);
}

void TestVelaRovaEndpoints::firmware()
{
    // The date is the current time in milliseconds, so it has to lie between a clock reading
    // before the request and one after the answer.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const Response got = request("GET", "/firmware");
    QCOMPARE(got.statusCode, 200);
    const QJsonObject answer = VelaRovaTestServer::json(got).object();
    QCOMPARE(answer.keys(), (QStringList{"date", "protocol"}));
    QCOMPARE(answer.value("protocol").toString(), QString("2.3"));
    // JSON numbers are doubles, which hold present-day millisecond counts exactly.
    const qint64 date = qint64(answer.value("date").toDouble());
    QVERIFY(date >= before && date <= QDateTime::currentMSecsSinceEpoch());

    const QByteArray configuration = request("GET", "/config").body;
    // The literal is split after the first byte because a hexadecimal escape takes in every hex
    // digit that follows, and the "E" of "ELF" is one. The explicit content type keeps the request
    // helper from labelling the body as JSON.
    const Response posted = request("POST", "/firmware?device=vela",
                                    QByteArray("\x7f"
                                               "ELF firmware",
                                               12),
                                    {{"Content-Type", "application/octet-stream"}});
    QCOMPARE(posted.statusCode, 204);
    QVERIFY(posted.body.isEmpty());
    // The upload is acknowledged without a body, and neither the configuration nor the queue may
    // change through it.
    QCOMPARE(request("GET", "/config").body, configuration);
    QVERIFY(queueFolders().isEmpty());
}

void TestVelaRovaEndpoints::methodsListsRoutes()
{
    // The handler is called directly with a request built by hand, not over the connection, so
    // what comes back is the whole raw HTTP response.
    const QHttpRequestHeader header("GET " + VelaRovaTestServer::path("/methods") + " HTTP/1.1\r\n\r\n");
    const QByteArray response =
        m_server->api()
            ->methodsResponse(VelaApiRequest{header, nullptr, QHostAddress(), QString(), true}, QVariantMap())
            .result();
    // The body begins after the blank line that ends the headers; the 4 skips its two line breaks.
    const QByteArray body = response.mid(response.indexOf("\r\n\r\n") + 4);
    const QJsonArray routes = QJsonDocument::fromJson(body).array();
    QStringList patterns;
    for (const QJsonValue& route : routes)
        patterns.append(route.toString());
    // Compared with the server's own table, so a new route needs no change here. The two patterns
    // below guard against both being empty, and the second shows that routes may be regular
    // expressions.
    QCOMPARE(patterns, m_server->api()->routeTable().keys());
    QVERIFY(patterns.contains("/status"));
    QVERIFY(patterns.contains("/photos/.*"));
}

void TestVelaRovaEndpoints::wrongMethod_data()
{
    // Each path exists and answers other methods, so the refusal is about the method alone.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");

    QTest::newRow("PUT status") << QByteArray("PUT") << QByteArray("/status");
    QTest::newRow("PUT queue") << QByteArray("PUT") << QByteArray("/queue");
    QTest::newRow("DELETE config") << QByteArray("DELETE") << QByteArray("/config");
    QTest::newRow("POST templates") << QByteArray("POST") << QByteArray("/templates");
    QTest::newRow("DELETE firmware") << QByteArray("DELETE") << QByteArray("/firmware");
}

void TestVelaRovaEndpoints::wrongMethod()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    // The body is valid JSON, so it gives no reason of its own for a refusal; the expected answer
    // is 405 with code 2, and the message repeats the full path as it was requested.
    const Response response = request(method, path, "{}");
    QCOMPARE(response.statusCode, 405);
    QCOMPARE(errorCode(response), 2);
    QCOMPARE(VelaRovaTestServer::json(response).object().value("message").toString(),
             "WrongMethodException: Wrong method for resource: " + VelaRovaTestServer::path(path));
}

// The class is declared with Q_OBJECT in a source file, so the generated .moc file has to be
// included after it for the slots to be found and run.
VELA_TEST_MAIN(TestVelaRovaEndpoints)

#include "tst_velarovaendpoints.moc"
