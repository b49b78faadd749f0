// The API's heavy work off the main thread, and what uploads and orders must be to be taken.
#include "VelaPhonePictures.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSettings.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

using Client = VelaTestHttpClient;

// A picture that takes a while to scale and trace: noise does not compress.
QByteArray noisyPicture(const char* format, int width, int height)
{
    // The fixed seed gives the same pixels in each run, so a test that fails on this picture fails
    // on it again.
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 holds one pixel in 32 bits, so a scan line can be filled as quint32 values.
        // Qt wants the top byte of that format at 0xff, which is why it is or-ed in over the
        // random bits.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// Frames a body for "Transfer-Encoding: chunked": each piece follows its own length in
// hexadecimal, and a piece of length 0 ends the body. A body of 120 bytes in chunks of 50 gets the
// lengths 32, 32 and 14, then 0, since mid() cuts the last piece short. An empty body yields the
// end marker alone. The chunk size must be above zero, or the loop does not advance.
QByteArray chunked(const QByteArray& body, int chunkSize)
{
    QByteArray framed;
    for (int from = 0; from < body.size(); from += chunkSize) {
        const QByteArray chunk = body.mid(from, chunkSize);
        framed += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

// One white pixel as GIF89a: header, screen with a two-colour table, image, LZW data, trailer.
const QByteArray gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                     ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                     35);

// A whole outline with one closed path. The row "truncated SVG" keeps its first 60 bytes, which
// end inside the viewBox value, so that the root element is never even opened fully.
const QByteArray outline = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1844 1240\">"
                           "<path d=\"M10,10 L900,10 L900,900 Z\" stroke-width=\"1\"/></svg>\n";

} // namespace

// Qt Test calls init() and cleanup() around each test function and, for those with data, around
// each row. So every row has its own server, connection and session, and finds a session folder
// with nothing from the row before.
class TestVelaRovaWorkers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusAnsweredWhilePreviewsAndLoginsRun();
    void answersOnOneConnectionKeepTheirOrder();
    void uploadWithoutSessionRefusedBeforeItsBody();
    void uploads_data();
    void uploads();
    void chunkedUploadStoredAsSent();
    void uploadThatFillsTheDisk();
    void orders_data();
    void orders();

private:
    // Posts a file under the session that init() opened. Tests that need another session, or none,
    // build their request themselves.
    Client::Response upload(Client& client, const QByteArray& name, const QByteArray& data,
                            const QByteArray& type = "image/png");
    QString folder() const;

    // Declared before the client, so that the client is destroyed first if cleanup() has not
    // already let both go in that order.
    std::unique_ptr<VelaRovaTestServer> m_server;
    std::unique_ptr<Client> m_client;
    // The session id from init(). It goes out as "rovaId" with the requests, and it is also the
    // name of the session's folder and, once ordered, of its folder in the queue.
    QString m_id;
};

void TestVelaRovaWorkers::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip all test functions, so a missing key shows up
    // once here and not as a refusal in each of them.
    QVERIFY(!VelaRovaTestServer::accessKey().isEmpty());
}

void TestVelaRovaWorkers::init()
{
    m_server = std::make_unique<VelaRovaTestServer>();
    m_client = m_server->connect();
    m_id = m_server->openSession();
    // With an empty id folder() would name the parent of the session folders, and the checks on
    // stored files would look in the wrong place.
    QVERIFY(!m_id.isEmpty());
}

void TestVelaRovaWorkers::cleanup()
{
    m_client.reset();
    m_server.reset();
}

Client::Response TestVelaRovaWorkers::upload(Client& client, const QByteArray& name, const QByteArray& data,
                                             const QByteArray& type)
{
    // The name goes into the request path as it is, without percent-encoding, so callers must pass
    // names that need none.
    return client.post(VelaRovaTestServer::path("/photos/" + name), data,
                       {{"rovaId", m_id.toUtf8()}, {"Content-Type", type}});
}

QString TestVelaRovaWorkers::folder() const
{
    return VelaRovaTestServer::sessionDirectory() + "/" + m_id;
}

// While one client waits for a full-size preview and others log in, the status is answered.
void TestVelaRovaWorkers::statusAnsweredWhilePreviewsAndLoginsRun()
{
    QCOMPARE(upload(*m_client, "big.jpg", noisyPicture("JPEG", 4000, 3000), "image/jpeg").statusCode, 200);
    const auto previewer = m_server->connect();
    // sendRequest() only sends. The answer stays unread until the status has been asked for, so
    // the preview is still being made while the other connections are busy. The session id travels
    // in the query here, not in a header.
    QVERIFY(previewer->sendRequest(
        "GET", VelaRovaTestServer::path("/photos/big.jpg?rovaId=" + m_id.toUtf8() + "&cutMode=circle.svg")));
    std::vector<std::unique_ptr<Client>> logins;
    // All four logins are sent before an answer to any is read, so they are under way together.
    // The password is wrong on purpose, and the expected answer is the 403 read at the end.
    for (int i = 0; i < 4; ++i) {
        logins.push_back(m_server->connect());
        QVERIFY(logins.back()->sendRequest("POST", VelaRovaTestServer::path("/account/session"),
                                           VelaRovaTestServer::loginBody("alice", "wrong", "key"),
                                           {{"Content-Type", "application/json"}}));
    }

    // The status needs a connection of its own: on the previewer's it would have to wait for the
    // preview, since answers keep the order of their requests.
    const auto watcher = m_server->connect();
    const Client::Response status = watcher->get(VelaRovaTestServer::path("/status"));
    QCOMPARE(status.statusCode, 200);
    // Nothing of the preview may have come in yet. Had it been finished before the status, the
    // test would show nothing about the two running side by side.
    QVERIFY(previewer->pending().isEmpty());

    const Client::Response preview = previewer->readResponse(false, 120000);
    QCOMPARE(preview.statusCode, 200);
    QCOMPARE(preview.header("Content-Type"), QByteArray("image/png"));
    // The preview has its own fixed size: the uploaded picture was 4000 by 3000, a different shape
    // altogether.
    QCOMPARE(QImage::fromData(preview.body).size(), QSize(1844, 1240));
    for (auto& login : logins)
        QCOMPARE(login->readResponse().statusCode, 403);
}

void TestVelaRovaWorkers::answersOnOneConnectionKeepTheirOrder()
{
    QCOMPARE(upload(*m_client, "big.jpg", noisyPicture("JPEG", 2000, 1500), "image/jpeg").statusCode, 200);
    // The slow request goes first and the quick one follows on the same connection before any
    // answer is read. A server that sent each answer as soon as it was ready would let the status
    // overtake the preview.
    QVERIFY(m_client->sendRequest(
        "GET", VelaRovaTestServer::path("/photos/big.jpg?cutMode=circle.svg&rovaId=" + m_id.toUtf8())));
    QVERIFY(m_client->sendRequest("GET", VelaRovaTestServer::path("/status")));

    const Client::Response first = m_client->readResponse(false, 120000);
    const Client::Response second = m_client->readResponse();
    // The content types tell the two answers apart: the picture has to come first and the JSON
    // second.
    QCOMPARE(first.header("Content-Type"), QByteArray("image/png"));
    QCOMPARE(second.header("Content-Type"), QByteArray("application/json"));
    // An error would be JSON too, so the body is checked for a key of the status.
    QVERIFY(VelaRovaTestServer::json(second).object().contains("protocol"));
}

// Nobody without a session makes the service take in a body: the refusal comes from the head.
void TestVelaRovaWorkers::uploadWithoutSessionRefusedBeforeItsBody()
{
    // The head announces 31000000 bytes and none of them follows. A server that waited for the
    // body before looking at the session would not answer at all, so an answer proves that the
    // head was enough.
    QVERIFY(m_client->sendRaw(
        "POST " + VelaRovaTestServer::path("/photos/a.png")
        + " HTTP/1.1\r\nrovaId: nobody\r\nContent-Type: image/png\r\nContent-Length: 31000000\r\n\r\n"));

    const Client::Response refused = m_client->readResponse();
    QCOMPARE(refused.statusCode, 401);
    QCOMPARE(VelaRovaTestServer::json(refused).object().value("code").toInt(), 5);
    // The announced body is still owed on this connection, so no further request could be told
    // apart from it. The server has to close it after refusing.
    QVERIFY(m_client->waitForDisconnected());
}

// Each row is a file name, the content type sent with it, the bytes, and the expected status,
// error code and message. Code 0 stands for an upload that is taken, and uploads() chooses its
// checks by it.
void TestVelaRovaWorkers::uploads_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QByteArray png = VelaRovaTestServer::picture("PNG", 300, 200);
    const QByteArray jpeg = noisyPicture("JPEG", 300, 200);
    QTest::newRow("whole PNG") << QByteArray("a.png") << QByteArray("image/png") << png << 200 << 0 << QString();
    QTest::newRow("whole JPEG") << QByteArray("a.jpg") << QByteArray("image/jpeg") << jpeg << 200 << 0 << QString();
    QTest::newRow("whole SVG") << QByteArray("a.svg") << QByteArray("image/svg+xml") << outline << 200 << 0
                               << QString();
    // Two thirds of the file keep its beginning, so the format is still recognised and the message
    // can say that the picture is incomplete. Bytes with no known beginning, as in "text named
    // .png", are reported as not readable.
    QTest::newRow("truncated PNG") << QByteArray("a.png") << QByteArray("image/png") << png.left(png.size() * 2 / 3)
                                   << 400 << 6 << "Bad file: 'a.png' is not a complete PNG picture";
    QTest::newRow("truncated JPEG") << QByteArray("a.jpg") << QByteArray("image/jpeg") << jpeg.left(jpeg.size() * 2 / 3)
                                    << 400 << 6 << "Bad file: 'a.jpg' is not a complete JPEG picture";
    // Name and content type agree here and only the bytes differ, so the refusal must come from
    // looking at the content.
    QTest::newRow("GIF named .png") << QByteArray("a.png") << QByteArray("image/png") << gif << 400 << 6
                                    << "Bad file: 'a.png' holds a GIF picture, not a PNG picture";
    QTest::newRow("JPEG named .png") << QByteArray("a.png") << QByteArray("image/png") << jpeg << 400 << 6
                                     << "Bad file: 'a.png' holds a JPEG picture, not a PNG picture";
    QTest::newRow("text named .png") << QByteArray("a.png") << QByteArray("image/png") << QByteArray("not a picture")
                                     << 400 << 6 << "Bad file: 'a.png' is not a readable picture";
    const QByteArray webp = VelaPhonePictures::encoded("webp");
    const QByteArray heic = VelaPhonePictures::encoded("heif");
    QTest::newRow("whole WebP") << QByteArray("a.webp") << QByteArray("image/webp") << webp << 200 << 0 << QString();
    QTest::newRow("whole HEIC") << QByteArray("a.heic") << QByteArray("image/heic") << heic << 200 << 0 << QString();
    QTest::newRow("truncated WebP") << QByteArray("a.webp") << QByteArray("image/webp")
                                    << webp.left(webp.size() * 2 / 3) << 400 << 6
                                    << "Bad file: 'a.webp' is not a complete WebP picture";
    // Unlike the other cut pictures, a cut HEIC is reported as not readable, not as incomplete.
    QTest::newRow("truncated HEIC") << QByteArray("a.heic") << QByteArray("image/heic")
                                    << heic.left(heic.size() * 2 / 3) << 400 << 6
                                    << "Bad file: 'a.heic' is not a readable HEIC picture";
    QTest::newRow("WebP named .jpg") << QByteArray("a.jpg") << QByteArray("image/jpeg") << webp << 400 << 6
                                     << "Bad file: 'a.jpg' holds a WebP picture, not a JPEG picture";
    // This refusal goes by the content type and lists the supported ones in order, so a change to
    // the supported formats changes the text expected here.
    QTest::newRow("AVIF") << QByteArray("a.avif") << QByteArray("image/avif") << VelaPhonePictures::encoded("avif")
                          << 400 << 6
                          << "Bad file: 'a.avif': not a supported picture format: image/avif (supported: image/jpeg, "
                             "image/png, image/webp, image/heic, image/heif, image/svg+xml)";
    QTest::newRow("truncated SVG") << QByteArray("a.svg") << QByteArray("image/svg+xml") << outline.left(60) << 400 << 6
                                   << "Bad file: 'a.svg' is not a complete SVG outline";
}

// A refused upload leaves nothing in the session folder, not even the body it arrived in.
void TestVelaRovaWorkers::uploads()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, message);
    // The expectation must stand before the request that causes the warning. Qt Test fails a test
    // whose expected message does not come, so it is set for the refused rows only.
    if (code)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VelaRovaServer::photosResponse\\("));

    const Client::Response response = upload(*m_client, name, data, type);

    QCOMPARE(response.statusCode, status);
    // Hidden files are listed as well, so that a temporary file with a leading dot would be
    // noticed.
    const QStringList stored = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    if (code) {
        const QJsonObject error = VelaRovaTestServer::json(response).object();
        QCOMPARE(error.value("code").toInt(), code);
        QCOMPARE(error.value("message").toString(), message);
        QVERIFY(stored.isEmpty());
        return;
    }
    // Exactly one file may be there, under the name it was sent with, and its bytes must be those
    // sent: the picture is not encoded anew.
    QCOMPARE(stored, QStringList{QString(name)});
    QCOMPARE(readTestFile(folder() + "/" + name), data);
}

void TestVelaRovaWorkers::chunkedUploadStoredAsSent()
{
    const QByteArray png = VelaRovaTestServer::picture("PNG", 40, 30);
    // The request has no Content-Length, so the server learns where the picture ends only from the
    // chunk of length 0.
    QVERIFY(m_client->sendRaw("POST " + VelaRovaTestServer::path("/photos/streamed.png") + " HTTP/1.1\r\nrovaId: "
                              + m_id.toUtf8() + "\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n"
                              + chunked(png, 50)));

    const Client::Response response = m_client->readResponse();
    QCOMPARE(response.statusCode, 200);
    // The size counts the picture alone. The lengths and line ends of the chunks belong neither to
    // it nor to the stored file.
    QCOMPARE(VelaRovaTestServer::json(response).object().value("fileSize").toInt(), png.size());
    QCOMPARE(readTestFile(folder() + "/streamed.png"), png);
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"streamed.png"});
}

// The session folder on a small file system of its own: an upload that does not fit is refused as
// such, neither it nor a part of it stays, and the earlier file of its name is still there whole.
void TestVelaRovaWorkers::uploadThatFillsTheDisk()
{
    if (geteuid() != 0)
        QSKIP("Needs root to mount a small tmpfs for the session folders");
    QTemporaryDir mountPoint;
    QProcess mount;
    // The size has to lie between the two pictures sent as big.jpg: the first must fit in 512 KiB,
    // the noisy one of 1000 by 1000 must not.
    mount.start("mount", {"-t", "tmpfs", "-o", "size=512k", "tmpfs", mountPoint.path()});
    if (!mount.waitForFinished() || mount.exitCode() != 0)
        QSKIP("Cannot mount a tmpfs here (a container without the right to)");
    // The session path points at the small file system only while the session is opened and is put
    // back at once. The later uploads with this id still have to land there, as the checks on its
    // folder show.
    VelaSettings* settings = VelaSettings::instance();
    const QString sessions = settings->sessionPath();
    settings->setSessionPath(mountPoint.path());
    const QString id = m_server->openSession();
    settings->setSessionPath(sessions);
    const QString full = mountPoint.path() + "/" + id;
    // Without this check a session opened elsewhere would let the test run on a disk with plenty
    // of room.
    QVERIFY(QFileInfo(full).isDir());
    const QByteArray earlier = VelaRovaTestServer::picture("JPEG");
    QCOMPARE(m_client
                 ->post(VelaRovaTestServer::path("/photos/big.jpg"), earlier,
                        {{"rovaId", id.toUtf8()}, {"Content-Type", "image/jpeg"}})
                 .statusCode,
             200);

    // Set before the request, as the warning comes while the upload is being refused.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("photosResponse.*could not be stored whole"));
    const Client::Response response =
        m_client->post(VelaRovaTestServer::path("/photos/big.jpg"), noisyPicture("JPEG", 1000, 1000),
                       {{"rovaId", id.toUtf8()}, {"Content-Type", "image/jpeg"}});
    // Listed before the next upload, so that it shows what the refused one left behind.
    const QStringList left = QDir(full).entryList(QDir::Files | QDir::Hidden);

    QCOMPARE(response.statusCode, 507);
    QCOMPARE(VelaRovaTestServer::json(response).object().value("message").toString(),
             QString("Bad file: the disk is full, nothing was stored"));
    QCOMPARE(left, QStringList{"big.jpg"});
    // The new picture had the same name, so equal bytes show that the earlier file was not written
    // over before the new one was known to fit.
    QCOMPARE(readTestFile(full + "/big.jpg"), earlier);
    // Room again: the same session takes a picture that fits.
    QCOMPARE(m_client
                 ->post(VelaRovaTestServer::path("/photos/small.png"), VelaRovaTestServer::picture("PNG"),
                        {{"rovaId", id.toUtf8()}, {"Content-Type", "image/png"}})
                 .statusCode,
             200);
    // The session ends while its file system is still mounted, and the file system is unmounted
    // before QTemporaryDir removes the directory.
    m_client->request("DELETE", VelaRovaTestServer::path("/account/session"), QByteArray(), {{"rovaId", id.toUtf8()}});
    QProcess::execute("umount", {mountPoint.path()});
}

void TestVelaRovaWorkers::orders_data()
{
    // The entries are the inside of a JSON array without its brackets, which orders() adds. One
    // row can so name several files, separated by commas.
    QTest::addColumn<QByteArray>("entries");
    // A file of the session replaced behind the API's back, as a failing disk might.
    QTest::addColumn<QByteArray>("corrupted");
    QTest::addColumn<QString>("problem"); // empty: the order is taken

    QTest::newRow("picture and template")
        << QByteArray(R"({"file": "a.png", "cutMode": "circle.svg"})") << QByteArray() << QString();
    QTest::newRow("picture and its outline")
        << QByteArray(R"({"file": "a.png"}, {"file": "a.svg"})") << QByteArray() << QString();
    QTest::newRow("file not in the session") << QByteArray(R"({"file": "missing.png"})") << QByteArray()
                                             << "Bad order: the session holds no file 'missing.png'";
    // An outline named by "cutMode" may be a file of the session or a template, and the message
    // says that neither was found.
    QTest::newRow("outline not in the session")
        << QByteArray(R"({"file": "a.png", "cutMode": "nowhere.svg"})") << QByteArray()
        << "Bad order: the session holds no outline 'nowhere.svg' and there is no such template";
    QTest::newRow("file outside the session")
        << QByteArray(R"({"file": "../a.png"})") << QByteArray() << "Bad order: the session holds no file '../a.png'";
    // The file is spoilt after its upload, since the upload itself would refuse such content. The
    // order therefore has to read the files again and cannot rely on their having been taken once.
    QTest::newRow("picture that cannot be read")
        << QByteArray(R"({"file": "a.png"})") << QByteArray("a.png") << "Bad order: 'a.png' is not a readable picture";
    QTest::newRow("outline that cannot be read")
        << QByteArray(R"({"file": "a.png"}, {"file": "a.svg"})") << QByteArray("a.svg")
        << "Bad order: 'a.svg' is not a complete SVG outline";
}

// A refused order keeps the session, so the client can mend it and order again.
void TestVelaRovaWorkers::orders()
{
    QFETCH(QByteArray, entries);
    QFETCH(QByteArray, corrupted);
    QFETCH(QString, problem);
    // Both files are uploaded for every row, so the rows differ only in what they order and in
    // which file is spoilt.
    QCOMPARE(upload(*m_client, "a.png", VelaRovaTestServer::picture("PNG")).statusCode, 200);
    QCOMPARE(upload(*m_client, "a.svg", outline, "image/svg+xml").statusCode, 200);
    if (!corrupted.isEmpty())
        writeTestFile(folder() + "/" + corrupted, "garbage");
    // The spy records only what is emitted after it is made, so it has to exist before the order
    // is posted.
    QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
    if (!problem.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VelaRovaServer::ordersResponse\\("));

    const Client::Response response = m_client->post(VelaRovaTestServer::path("/orders"),
                                                     "[{\"KAV_ZoduvorAvivavoProduct:10x15ips\": [" + entries + "]}]",
                                                     {{"rovaId", m_id.toUtf8()}, {"Content-Type", "application/json"}});

    // A taken order has a folder in the queue that is named after its session.
    const QString queued = VelaRovaTestServer::queueDirectory() + "/" + m_id;
    if (problem.isEmpty()) {
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(enqueued.count(), 1);
        QVERIFY(QFileInfo(queued + "/order.json").isFile());
        QDir(queued).removeRecursively();
        return;
    }
    QCOMPARE(response.statusCode, 400);
    const QJsonObject error = VelaRovaTestServer::json(response).object();
    // Bad orders have code 7, bad files code 6 and a missing session code 5, so a client can tell
    // them apart without reading the message.
    QCOMPARE(error.value("code").toInt(), 7);
    QCOMPARE(error.value("message").toString(), problem);
    // A refusal must leave no trace in the queue: neither the signal nor a folder.
    QCOMPARE(enqueued.count(), 0);
    QVERIFY(!QFileInfo::exists(queued));
    QCOMPARE(m_client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", m_id.toUtf8()}}).statusCode, 200);
}

VELA_TEST_MAIN(TestVelaRovaWorkers)
#include "tst_velarovaworkers.moc"
