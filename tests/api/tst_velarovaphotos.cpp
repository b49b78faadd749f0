/*
 * Exercises the photo, preview and order requests of a server started inside the test process,
 * plus the multipart parser by direct calls. Around each test or data row a new server, client and
 * session are set up; requests go out over HTTP, and the results are checked in the response, in
 * the session folder on disk, in the queue folder and in the log. Uploads must be in place before
 * a preview or an order can use them, and an accepted order moves the whole session folder to the
 * queue and ends the session. Free functions at the top build the request bodies and pictures with
 * altered headers, and the _data slots supply rows to the slots of the same name.
 */
#include "KAV_NodeReference.h"
#include "LogCapture.h"
#include "VelaMultipartParser.h"
#include "VelaPhonePictures.h"
#include "VelaRovaServer.h"
#include "VelaRovaTestServer.h"
#include "VelaSettings.h"
#include "VelaTestCrc32.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

// The value as the Content-Type header names it. Delimiter lines in a body put two more dashes in
// front, which part() and multipart() add.
const QByteArray boundary = "------------------------d74496d66958873e";
// Reading the largest hostile outline takes seconds under the sanitizers, many more on a loaded
// machine; the checks of one row share this bound, well inside the test's own time limit.
constexpr int checksTimeoutMs = 90000;
// Has to stay below boundary: constants of one source file are initialised from top to bottom, and
// this one copies the value.
const QByteArray multipartType = "multipart/form-data; boundary=" + boundary;

QByteArray picture(const char* format, int width = 8, int height = 6)
{
    return VelaRovaTestServer::picture(format, width, height);
}

// The viewBox matches the 1844 x 1240 sheet that previews are sized to. Uploads are compared byte
// for byte, so the final newline counts too.
const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1844 1240\">"
                       "<path d=\"M0,0 L100,0 L100,100 Z\" stroke-width=\"1\"/></svg>\n";

// Overwrites size bytes in place, highest byte first, so the array must already reach at + size.
// For 20000 (0x4E20) in 4 bytes the shifts are 24, 16, 8 and 0, giving 00 00 4E 20.
void putBigEndian(QByteArray& bytes, int at, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * (size - 1 - i)));
}

// A small PNG whose header announces width x height pixels.
QByteArray pngAnnouncing(quint32 width, quint32 height)
{
    // Only the header changes; the pixel data stays that of an 8 x 6 picture, so a huge announced
    // size costs no memory here.
    QByteArray png = picture("PNG");
    // A PNG starts with an 8-byte signature, then the IHDR chunk: length at 8, type at 12, width
    // at 16, height at 20.
    putBigEndian(png, 16, width, 4);
    putBigEndian(png, 20, height, 4);
    // The chunk's checksum covers its 4-byte type and 13 data bytes, 17 bytes from offset 12, and
    // sits right behind them at 29. It has to be computed after both sizes are written, or a
    // decoder would reject the file for its checksum instead of its size.
    putBigEndian(png, 29, velaTestCrc32(png.mid(12, 17)), 4);
    return png;
}

// A small JPEG whose frame header announces width x height pixels.
QByteArray jpegAnnouncing(quint16 width, quint16 height)
{
    QByteArray jpeg = picture("JPEG");
    // Finds the baseline frame marker. Behind its 2 bytes come a 2-byte length and a 1-byte
    // precision, so height starts at +5 and width at +7. The offsets depend on the picture being
    // encoded as a baseline JPEG. No checksum has to be renewed.
    const int frame = jpeg.indexOf("\xff\xc0");
    putBigEndian(jpeg, frame + 5, height, 2);
    putBigEndian(jpeg, frame + 7, width, 2);
    return jpeg;
}

// headerLines must end with its own line break; the next one then forms the blank line that closes
// the headers. The line break after content belongs to the following delimiter and is not part of
// the content.
QByteArray part(const QByteArray& headerLines, const QByteArray& content)
{
    return "--" + boundary + "\r\n" + headerLines + "\r\n" + content + "\r\n";
}

// The preamble line stands before the first delimiter, so the parser has to skip text that belongs
// to no part. The closing delimiter is marked by two trailing dashes.
QByteArray multipart(const QByteArray& parts)
{
    return "preamble\r\n" + parts + "--" + boundary + "--\r\n";
}

// typeKey and name have defaults that make an acceptable upload; rows override them to test the
// spelling of the header key and the name of the form field.
QByteArray filePart(const QByteArray& fileName, const QByteArray& type, const QByteArray& content,
                    const QByteArray& typeKey = "Content-Type", const QByteArray& name = "file")
{
    return part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName + "\"\r\n" + typeKey
                    + ": " + type + "\r\n",
                content);
}

// Counts hidden entries and directories as well, so leftovers of a failed upload would show up.
// Sorted by name, which lets callers compare with a fixed list. A folder that does not exist also
// yields an empty list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Wraps a content type in a complete request head, because the parser takes the boundary from the
// header and not from the body.
QHttpRequestHeader multipartHeader(const QByteArray& contentType)
{
    return QHttpRequestHeader("POST /x HTTP/1.1\r\nContent-Type: " + contentType + "\r\n\r\n");
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and, for functions with data,
// around each row, so files and sessions of one row do not reach the next through these members.
class TestVelaRovaPhotos : public QObject
{
    Q_OBJECT

private:
    // Declared before the client so that it is also destroyed after it, in the same order
    // cleanup() uses.
    std::unique_ptr<VelaRovaTestServer> m_server;
    // The connection most requests use. hostileOutlineIsRefused() replaces it between its checks.
    std::unique_ptr<VelaTestHttpClient> m_client;
    // Id of the session opened by init(). It is sent as the rovaId header or query parameter and
    // also names the session's folder.
    QString m_id;

    // Where the server keeps the uploaded files of the current session. After an accepted order
    // this path no longer exists.
    QString folder() const { return VelaRovaTestServer::sessionDirectory() + "/" + m_id; }

    // Sends a request on behalf of the current session and waits for the response. An empty
    // contentType leaves the header out altogether, which the "raw without type" row relies on.
    VelaTestHttpClient::Response send(const QByteArray& method, const QByteArray& path, const QByteArray& body,
                                      const QByteArray& contentType = QByteArray())
    {
        VelaTestHttpClient::Headers headers{{"rovaId", m_id.toUtf8()}};
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        return m_client->request(method, VelaRovaTestServer::path(path), body, headers);
    }

private slots:
    // A failure here makes Qt Test skip the test functions, so a missing access key is reported
    // once and not as a string of refused requests.
    void initTestCase() { QVERIFY(!VelaRovaTestServer::accessKey().isEmpty()); }

    // The order matters: the server must exist before a client can connect to it or a session can
    // be opened on it. A failed check here skips the test function.
    void init()
    {
        m_server = std::make_unique<VelaRovaTestServer>();
        m_client = m_server->connect();
        m_id = m_server->openSession();
        QVERIFY(!m_id.isEmpty());
    }

    // Closes the client's side first, while the server it is connected to still exists.
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
    }

    // Runs one body through the parser that combines a repeated field name, content resembling a
    // delimiter, an empty file name and extra header spacing.
    void multipartParts()
    {
        // The picture's content holds a line break followed by two dashes but not the boundary, so
        // it must not end the part.
        const QByteArray body =
            multipart(part("Content-Disposition: form-data; name=\"note\"\r\n", "hello\r\nworld")
                      + filePart("a.png", "image/png", "PNG\r\n--almost")
                      + part("Content-Disposition: form-data; name=\"note\"; filename=\"\"\r\nX-Extra:  two spaces\r\n",
                             "later wins"));
        const auto parts = VelaMultipartParser::parse(multipartHeader(multipartType), body);
        // Parts are keyed by field name and come back sorted, so "file" precedes "note" although a
        // note was sent first. The two notes share one key, and the content of the second replaces
        // "hello\r\nworld".
        QCOMPARE(parts.keys(), QStringList({"file", "note"}));
        const VelaMultipartParser::Part file = parts.value("file");
        QCOMPARE(file.value("body"), QByteArray("PNG\r\n--almost"));
        QCOMPARE(file.value("filename"), QByteArray("a.png"));
        QCOMPARE(file.value("Content-Type"), QByteArray("image/png"));
        QCOMPARE(file.value("Content-Disposition"), QByteArray("form-data; name=\"file\"; filename=\"a.png\""));
        const VelaMultipartParser::Part note = parts.value("note");
        QCOMPARE(note.value("body"), QByteArray("later wins"));
        // An empty filename="" leaves no entry at all, the same as a part that never had one.
        QVERIFY(!note.contains("filename"));
        // Two spaces follow the colon in the body and one remains: the parser drops a single
        // separator space and does not trim the value.
        QCOMPARE(note.value("X-Extra"), QByteArray(" two spaces"));
    }

    // Each row must give no parts at all. The rows that reuse the good body fail because of the
    // content type alone.
    void multipartWithoutParts_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QByteArray good = multipart(filePart("a.png", "image/png", "x"));
        QTest::newRow("other type") << QByteArray("text/plain; boundary=" + boundary) << good;
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << good;
        QTest::newRow("empty boundary") << QByteArray("multipart/form-data; boundary=") << good;
        // The quotes count as characters of the boundary, so the unquoted delimiters in the body
        // do not match it.
        QTest::newRow("quoted boundary kept as it stands")
            << QByteArray("multipart/form-data; boundary=\"" + boundary + "\"") << good;
        // Parsing ends at a closing delimiter; the complete part that follows is not picked up.
        QTest::newRow("closing boundary first") << multipartType << QByteArray("--" + boundary + "--\r\n" + good);
        // Without the blank line there is no point at which content starts, so the unfinished part
        // is dropped.
        QTest::newRow("header never ends")
            << multipartType << QByteArray("--" + boundary + "\r\nContent-Disposition: form-data");
    }

    void multipartWithoutParts()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QVERIFY(VelaMultipartParser::parse(multipartHeader(contentType), body).isEmpty());
    }

    // The counterpart of a header that never ends: once content has begun, a missing closing
    // delimiter costs nothing and the rest of the body is taken as it is.
    void multipartWithoutClosingBoundaryKeepsTheRest()
    {
        const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\ntail bytes";
        const auto parts = VelaMultipartParser::parse(multipartHeader(multipartType), body);
        QCOMPARE(parts.value("file").value("body"), QByteArray("tail bytes"));
    }

    // A code of 0 marks an accepted upload, and then storedName and storedData tell what must be
    // on disk. Rows with a code leave both empty. Status 405 with code 2 means the content type is
    // not handled; 400 with code 6 means the file itself was refused.
    void upload_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QByteArray>("storedData");

        const QByteArray png = picture("PNG");
        const QByteArray jpeg = picture("JPEG");
        QTest::newRow("raw png") << QByteArray("/photos/a.png") << QByteArray("image/png") << png << 200 << 0 << "a.png"
                                 << png;
        QTest::newRow("raw jpeg with parameter")
            << QByteArray("/photos/photo.jpg") << QByteArray("image/jpeg; charset=binary") << jpeg << 200 << 0
            << "photo.jpg" << jpeg;
        QTest::newRow("raw svg") << QByteArray("/photos/cut.svg") << QByteArray("image/svg+xml") << svg << 200 << 0
                                 << "cut.svg" << svg;
        // The percent signs stay part of the stored name. If the path were decoded before use,
        // this name would become "...png".
        QTest::newRow("raw name is not decoded")
            << QByteArray("/photos/%2e%2e.png") << QByteArray("image/png") << png << 200 << 0 << "%2e%2e.png" << png;
        // Stored and later served under its name, a file must be what its name says.
        QTest::newRow("extension is checked")
            << QByteArray("/photos/a.txt") << QByteArray("image/png") << png << 400 << 6 << QString() << QByteArray();
        QTest::newRow("name without extension")
            << QByteArray("/photos/picture") << QByteArray("image/png") << png << 400 << 6 << QString() << QByteArray();
        QTest::newRow("page named html sent as svg") << QByteArray("/photos/x.html") << QByteArray("image/svg+xml")
                                                     << svg << 400 << 6 << QString() << QByteArray();
        // The type is judged before the name here: a.txt sent as image/png gets code 6, but sent
        // as text/plain it gets code 2.
        QTest::newRow("raw text") << QByteArray("/photos/a.txt") << QByteArray("text/plain") << QByteArray("x") << 405
                                  << 2 << QString() << QByteArray();
        // The content type is compared case-sensitively, so the upper-case form is as unknown as
        // text/plain.
        QTest::newRow("raw type in upper case")
            << QByteArray("/photos/a.png") << QByteArray("IMAGE/PNG") << png << 405 << 2 << QString() << QByteArray();
        QTest::newRow("raw without type")
            << QByteArray("/photos/a.png") << QByteArray() << png << 405 << 2 << QString() << QByteArray();
        QTest::newRow("raw empty body") << QByteArray("/photos/a.png") << QByteArray("image/png") << QByteArray() << 400
                                        << 6 << QString() << QByteArray();
        QTest::newRow("raw without name")
            << QByteArray("/photos/") << QByteArray("image/png") << png << 400 << 6 << QString() << QByteArray();
        QTest::newRow("raw dot dot") << QByteArray("/photos/..") << QByteArray("image/png") << png << 400 << 6
                                     << QString() << QByteArray();
        // The first dots-only name that is neither "." nor "..", so the check has to cover more
        // than the two special directory entries.
        QTest::newRow("raw dots only") << QByteArray("/photos/...") << QByteArray("image/png") << png << 400 << 6
                                       << QString() << QByteArray();
        // The doubled backslash is C++ escaping; the request carries one. It is refused on every
        // platform, not just where it separates directories.
        QTest::newRow("raw backslash") << QByteArray("/photos/sub\\a.png") << QByteArray("image/png") << png << 400 << 6
                                       << QString() << QByteArray();

        QTest::newRow("multipart png") << QByteArray("/photos/upload") << multipartType
                                       << multipart(filePart("sticker.png", "image/png", png)) << 200 << 0
                                       << "sticker.png" << png;
        // In a multipart upload the file is stored under the name given in its part. The name in
        // the path, ignored.png, has no effect, and neither has the comment field.
        QTest::newRow("multipart jpeg among fields")
            << QByteArray("/photos/ignored.png") << multipartType
            << multipart(part("Content-Disposition: form-data; name=\"comment\"\r\n", "hi")
                         + filePart("photo.jpeg", "image/jpeg", jpeg))
            << 200 << 0 << "photo.jpeg" << jpeg;
        QTest::newRow("multipart svg") << QByteArray("/photos/upload") << multipartType
                                       << multipart(filePart("outline.svg", "image/svg+xml", svg)) << 200 << 0
                                       << "outline.svg" << svg;
        const QByteArray heic = VelaPhonePictures::encoded("heif");
        QTest::newRow("multipart heif") << QByteArray("/photos/upload") << multipartType
                                        << multipart(filePart("phone.heif", "image/heif", heic)) << 200 << 0
                                        << "phone.heif" << heic;
        // Goes through the same steps as the HEIF row above but is refused, so the two formats are
        // told apart.
        QTest::newRow("multipart avif") << QByteArray("/photos/upload") << multipartType
                                        << multipart(
                                               filePart("phone.avif", "image/avif", VelaPhonePictures::encoded("avif")))
                                        << 400 << 6 << QString() << QByteArray();
        // Unlike in the raw rows, a slash can reach the name here, because it comes from the
        // part's header and not from the last piece of the path.
        QTest::newRow("multipart slash") << QByteArray("/photos/upload") << multipartType
                                         << multipart(filePart("../evil.png", "image/png", png)) << 400 << 6
                                         << QString() << QByteArray();
        QTest::newRow("multipart absolute")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("/tmp/evil.png", "image/png", png))
            << 400 << 6 << QString() << QByteArray();
        QTest::newRow("multipart backslash")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("..\\evil.png", "image/png", png))
            << 400 << 6 << QString() << QByteArray();
        QTest::newRow("multipart dot dot")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("..", "image/png", png)) << 400 << 6
            << QString() << QByteArray();
        QTest::newRow("multipart dot") << QByteArray("/photos/upload") << multipartType
                                       << multipart(filePart(".", "image/png", png)) << 400 << 6 << QString()
                                       << QByteArray();
        QTest::newRow("multipart empty file name")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("", "image/png", png)) << 400 << 6
            << QString() << QByteArray();
        QTest::newRow("multipart text part")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("a.png", "text/plain", png)) << 400
            << 6 << QString() << QByteArray();
        // Part headers are looked up by their exact spelling, so the lower-case key counts as no
        // type at all.
        QTest::newRow("multipart lower-case content-type")
            << QByteArray("/photos/upload") << multipartType
            << multipart(filePart("a.png", "image/png", png, "content-type")) << 400 << 6 << QString() << QByteArray();
        // Valid picture, valid type, wrong field: the upload is taken from the field called "file"
        // and from no other.
        QTest::newRow("multipart no file part")
            << QByteArray("/photos/upload") << multipartType
            << multipart(filePart("a.png", "image/png", png, "Content-Type", "picture")) << 400 << 6 << QString()
            << QByteArray();
        QTest::newRow("multipart empty content")
            << QByteArray("/photos/upload") << multipartType << multipart(filePart("a.png", "image/png", QByteArray()))
            << 400 << 6 << QString() << QByteArray();
        QTest::newRow("multipart without boundary")
            << QByteArray("/photos/upload") << QByteArray("multipart/form-data")
            << multipart(filePart("a.png", "image/png", png)) << 400 << 6 << QString() << QByteArray();

        // 20000 x 20000 is 400,000,000 pixels, announced by a file of very few bytes. The refusal
        // has to come from the header, before memory for the pixels is claimed.
        const QByteArray huge = pngAnnouncing(20000, 20000);
        QTest::newRow("png announcing 400 megapixels") << QByteArray("/photos/huge.png") << QByteArray("image/png")
                                                       << huge << 400 << 6 << QString() << QByteArray();
        // 65000 still fits the 16-bit fields of a JPEG frame. The product, 4,225,000,000, is
        // beyond a signed 32-bit integer, so a pixel count held in one would overflow.
        QTest::newRow("jpeg announcing 4 gigapixels")
            << QByteArray("/photos/upload") << multipartType
            << multipart(filePart("huge.jpg", "image/jpeg", jpegAnnouncing(65000, 65000))) << 400 << 6 << QString()
            << QByteArray();
        // Exactly 100,000,000 pixels, which is not more than the limit quoted in the preview
        // warning. The row therefore turns on the missing picture data and not on the size.
        QTest::newRow("png whose data ends before its 100 megapixels")
            << QByteArray("/photos/limit.png") << QByteArray("image/png") << pngAnnouncing(10000, 10000) << 400 << 6
            << QString() << QByteArray();
    }

    void upload()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, code);
        QFETCH(QString, storedName);
        QFETCH(QByteArray, storedData);
        // Must be announced before the request, since the warning is logged while it is handled.
        // Qt Test also fails the row if the warning does not appear, so this checks the logging
        // too. Rows with code 2 expect no such warning.
        if (code == 6)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VelaRovaServer::photosResponse\\("));

        const auto response = send("POST", path, body, contentType);
        QCOMPARE(response.statusCode, status);
        // A refusal must leave nothing behind, not even a partial or hidden file.
        if (code) {
            QCOMPARE(VelaRovaTestServer::json(response).object().value("code").toInt(), code);
            QVERIFY(filesIn(folder()).isEmpty());
            return;
        }
        // Compared as text, so indentation, key order and the final newline are fixed along with
        // the values.
        QCOMPARE(response.body,
                 "{\n    \"fileName\": \"" + storedName.toUtf8()
                     + "\",\n    \"fileSize\": " + QByteArray::number(storedData.size()) + "\n}\n");
        QCOMPARE(filesIn(folder()), QStringList({storedName}));
        // The stored bytes must equal the sent ones: an upload is checked but not encoded anew.
        QCOMPARE(readTestFile(folder() + "/" + storedName), storedData);
    }

    void putUploadsToo()
    {
        const QByteArray png = picture("PNG");
        QCOMPARE(send("PUT", "/photos/a.png", png, "image/png").statusCode, 200);
        QCOMPARE(readTestFile(folder() + "/a.png"), png);
    }

    // The first upload is raw, the second multipart, and both name a.png, so the two ways in must
    // end at the same file. The second picture is 3 x 2 instead of 8 x 6, which makes the contents
    // differ.
    void uploadOverwrites()
    {
        const QByteArray second = picture("PNG", 3, 2);
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG"), "image/png").statusCode, 200);
        QCOMPARE(
            send("POST", "/photos/upload", multipart(filePart("a.png", "image/png", second)), multipartType).statusCode,
            200);
        QCOMPARE(filesIn(folder()), QStringList({"a.png"}));
        QCOMPARE(readTestFile(folder() + "/a.png"), second);
    }

    void fileThatCannotBeWritten()
    {
        // A directory already holding the name makes the write fail, without depending on file
        // permissions.
        QVERIFY(QDir(folder()).mkdir("taken.png"));
        const QByteArray png = picture("PNG");
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QString("VelaRovaSession::storeFile('taken.png', %1 bytes) failed!").arg(png.size())));
        const auto response = send("POST", "/photos/taken.png", png, "image/png");
        QCOMPARE(response.statusCode, 400);
        // Code 1 and not 6: the picture passed its checks and it was the storing that failed.
        QCOMPARE(response.body, QByteArray("{\"code\":1,\"message\":\"Bad file\"}\n"));
        QVERIFY(QFileInfo(folder() + "/taken.png").isDir());
    }

    // Deleting answers 204 whether or not anything was removed, so a client can repeat the
    // request.
    void deleteFile()
    {
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG"), "image/png").statusCode, 200);
        QCOMPARE(send("POST", "/photos/b.png", picture("PNG"), "image/png").statusCode, 200);
        const auto deleted = send("DELETE", "/photos/a.png", QByteArray());
        // The whole head is compared, which also rules out a Content-Type on the empty answer.
        QCOMPARE(deleted.head, QByteArray("HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n"));
        QCOMPARE(filesIn(folder()), QStringList({"b.png"}));
        QCOMPARE(send("DELETE", "/photos/a.png", QByteArray()).statusCode, 204);
        // Names that an upload would refuse are answered like missing files. The folder check at
        // the end shows that neither this one nor sub\b.png touched b.png.
        QCOMPARE(send("DELETE", "/photos/..", QByteArray()).statusCode, 204);
        QCOMPARE(send("DELETE", "/photos/sub\\b.png", QByteArray()).statusCode, 204);
        QCOMPARE(filesIn(folder()), QStringList({"b.png"}));
    }

    void withoutSession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("upload") << QByteArray("POST") << QByteArray("/photos/a.png");
        // The one row that does name a session, but an unknown one. The others send no id at all.
        QTest::newRow("preview") << QByteArray("GET") << QByteArray("/photos/a.png?rovaId=nobody");
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/photos/a.png");
        QTest::newRow("order") << QByteArray("POST") << QByteArray("/orders");
    }

    void withoutSession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        // Calls the client directly, because send() would add the id of the valid session. The
        // content type is acceptable, so the 401 can be put down to the session alone.
        const auto response =
            m_client->request(method, VelaRovaTestServer::path(path), "[]", {{"Content-Type", "image/png"}});
        QCOMPARE(response.statusCode, 401);
        QCOMPARE(response.body, QByteArray("{\"code\":5,\"message\":\"No valid session\"}\n"));
    }

    // The session and the path are valid in both requests, so the method is what is refused.
    void otherMethodsAreRefused()
    {
        QCOMPARE(send("PATCH", "/photos/a.png", "x", "image/png").statusCode, 405);
        QCOMPARE(send("GET", "/orders", QByteArray()).statusCode, 405);
    }

    void previewOfMissingFileIsEmpty()
    {
        // A missing picture is not an error: the answer is 200 with an empty body, still labelled
        // image/png.
        const auto response =
            m_client->get(VelaRovaTestServer::path("/photos/missing.png?rovaId=" + m_id.toUtf8() + "&height=240"));
        QCOMPARE(response.head, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\ncontent-length: 0\r\n\r\n"));
    }

    // With one side given, the other follows from the sheet's 1844 x 1240. Height 240 gives 240 *
    // 1844 / 1240 = 356.9, so 357; width 922 is half the sheet and gives 620.
    void previewSize_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QSize>("size");
        QTest::newRow("full sheet by default") << QByteArray() << QSize(1844, 1240);
        QTest::newRow("height only") << QByteArray("&height=240&t=1700000000") << QSize(357, 240);
        QTest::newRow("width only") << QByteArray("&width=922") << QSize(922, 620);
        // Text and negative numbers count as not given, so both sides fall back to the full sheet.
        QTest::newRow("not numbers") << QByteArray("&width=wide&height=-5") << QSize(1844, 1240);
        // Height 124 gives a width of 184.4, so 184. Had the first value won, the preview would be
        // about 15 x 10.
        QTest::newRow("later parameter wins") << QByteArray("&height=10&height=124") << QSize(184, 124);
    }

    void previewSize()
    {
        QFETCH(QByteArray, query);
        QFETCH(QSize, size);
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG", 184, 124), "image/png").statusCode, 200);
        const auto response = m_client->get(
            VelaRovaTestServer::path("/photos/a.png?rovaId=" + m_id.toUtf8() + "&cutMode=outline" + query));
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.header("Content-Type"), QByteArray("image/png"));
        const QImage preview = QImage::fromData(response.body, "PNG");
        QVERIFY(!preview.isNull());
        // The width may be off by one because it can come from rounding a fraction. The heights in
        // the table are whole numbers and must match exactly.
        QVERIFY2(qAbs(preview.width() - size.width()) <= 1 && preview.height() == size.height(),
                 qPrintable(QString("%1x%2").arg(preview.width()).arg(preview.height())));
    }

    // cutFile is the file the preview must be cut along: a name in the session folder, or a full
    // resource path when it starts with a colon.
    void previewCutFile_data()
    {
        QTest::addColumn<QStringList>("outlines");
        QTest::addColumn<QByteArray>("cutMode");
        QTest::addColumn<QString>("cutFile");
        // Upload order and plain byte order would both put B.svg first. The rows expecting a.svg
        // therefore pin down an order by name that ignores case.
        const QStringList two{"B.svg", "a.svg"};
        QTest::newRow("first outline of the session") << two << QByteArray("svg") << "a.svg";
        QTest::newRow("no cut mode means svg") << two << QByteArray() << "a.svg";
        QTest::newRow("named outline") << two << QByteArray("B.svg") << "B.svg";
        QTest::newRow("template") << two << QByteArray("circle.svg") << ":/templates/circle.svg";
        // A cut mode that is a path is never followed; the preview falls back to the session's
        // first outline, as if "svg" had been asked for.
        QTest::newRow("outline outside the folder") << two << QByteArray("../../x.svg") << "a.svg";
        QTest::newRow("path as cut mode") << two << QByteArray("sub\\x.svg") << "a.svg";
        // For tracing, the picture itself is passed as the cut file. The same happens in the next
        // row, where "svg" finds no outline to use.
        QTest::newRow("traced") << two << QByteArray("outline") << "photo.png";
        QTest::newRow("no outline in the session") << QStringList() << QByteArray("svg") << "photo.png";
    }

    void previewCutFile()
    {
        QFETCH(QStringList, outlines);
        QFETCH(QByteArray, cutMode);
        QFETCH(QString, cutFile);
        QCOMPARE(send("POST", "/photos/photo.png", picture("PNG"), "image/png").statusCode, 200);
        for (const QString& outline : outlines)
            QCOMPARE(send("POST", "/photos/" + outline.toUtf8(), svg, "image/svg+xml").statusCode, 200);
        const QString expected = cutFile.startsWith(':') ? cutFile : folder() + "/" + cutFile;

        // Has to exist before the request, as it collects what is logged during it. The chosen cut
        // file cannot be read off the returned picture, so the log line is the evidence.
        LogCapture log;
        const auto response = m_client->get(VelaRovaTestServer::path("/photos/photo.png?rovaId=" + m_id.toUtf8()
                                                                     + "&cutMode=" + cutMode + "&cutIncrease=7"));
        QCOMPARE(response.statusCode, 200);
        // The request always carries a cutMode parameter, in one row with an empty value, and the
        // server logs that as svg. Other values, including refused paths, are logged just as they
        // were sent.
        const QString mode = cutMode.isEmpty() ? QString("svg") : QString(cutMode);
        const QString line =
            "CutterQueue::createPreview('" + folder() + "/photo.png','" + expected + "','" + mode + "',7)";
        QVERIFY2(log.texts().contains(line), qPrintable(log.texts().join('\n')));
    }

    // The first row asks for 400 million pixels from a small stored picture; the second asks for
    // nothing special but finds an oversized picture on disk.
    void previewRefusesHugeSizes_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("requested size") << QByteArray("&width=20000&height=20000");
        QTest::newRow("picture on disk") << QByteArray();
    }

    void previewRefusesHugeSizes()
    {
        QFETCH(QByteArray, query);
        KAV_NodeReference<VelaRovaSession> session(m_server->api()->findSession(m_id));
        // Stored through the session object, because an upload of such a picture would be refused.
        // The widths give 10 x 30000 = 300,000 pixels, under the limit, when the query sets the
        // size, and 30000 x 30000 = 900,000,000 otherwise.
        QVERIFY(session->storeFile("huge.png", pngAnnouncing(query.isEmpty() ? 30000 : 10, 30000)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("preview of more than 100000000 pixels refused"));
        const auto response =
            m_client->get(VelaRovaTestServer::path("/photos/huge.png?rovaId=" + m_id.toUtf8() + query));
        QCOMPARE(response.statusCode, 400);
        QCOMPARE(VelaRovaTestServer::json(response).object().value("code").toInt(), 6);
    }

    // order is what the client sends, orderFile what must be written to order.json, and echo what
    // the response returns. The last two differ when a single object is sent.
    void orderGoesToTheQueue_data()
    {
        QTest::addColumn<QByteArray>("order");
        QTest::addColumn<QByteArray>("orderFile");
        QTest::addColumn<QByteArray>("echo");
        const QByteArray product = "{\"KAV_ZoduvorAvivavoProduct:10x15ips\":[{\"file\":\"a.png\",\"qty\":2,"
                                   "\"cutMode\":\"svg\"},{\"file\":\"photo.jpg\",\"cutMode\":\"outline\","
                                   "\"cutIncrease\":4}]}";
        // The same data as product after being parsed and written again: keys are sorted, so
        // cutMode precedes file and qty. The lines are indented for their place inside an array.
        const QByteArray indentedProduct = "{\n"
                                           "        \"KAV_ZoduvorAvivavoProduct:10x15ips\": [\n"
                                           "            {\n"
                                           "                \"cutMode\": \"svg\",\n"
                                           "                \"file\": \"a.png\",\n"
                                           "                \"qty\": 2\n"
                                           "            },\n"
                                           "            {\n"
                                           "                \"cutIncrease\": 4,\n"
                                           "                \"cutMode\": \"outline\",\n"
                                           "                \"file\": \"photo.jpg\"\n"
                                           "            }\n"
                                           "        ]\n"
                                           "    }";
        const QByteArray asArray = "[\n    " + indentedProduct + "\n]\n";
        QByteArray asObject = indentedProduct + "\n";
        // Takes one level of indentation off each line but the first, which has none. A line with
        // 12 spaces keeps 8, because replaced text is not searched again.
        asObject.replace("\n    ", "\n");
        QTest::newRow("array") << QByteArray("[" + product + "]") << asArray << asArray;
        // The file always holds an array, so a lone object is wrapped before it is recorded, while
        // the response keeps the form that was sent.
        QTest::newRow("single object") << product << asArray << asObject;
    }

    // Follows a session from two uploads to the queue: the order is recorded in the folder, the
    // folder moves to the queue under the session's id, and the signal reports that id once.
    void orderGoesToTheQueue()
    {
        QFETCH(QByteArray, order);
        QFETCH(QByteArray, orderFile);
        QFETCH(QByteArray, echo);
        // Connected before the order is sent; a signal emitted earlier than that would be missed.
        QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
        const QByteArray png = picture("PNG");
        const QByteArray jpeg = picture("JPEG");
        QCOMPARE(send("POST", "/photos/a.png", png, "image/png").statusCode, 200);
        QCOMPARE(send("POST", "/photos/upload", multipart(filePart("photo.jpg", "image/jpeg", jpeg)), multipartType)
                     .statusCode,
                 200);

        const auto response = send("POST", "/orders", order, "application/json");
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(response.body, echo);

        const QString queued = VelaRovaTestServer::queueDirectory() + "/" + m_id;
        QCOMPARE(filesIn(queued), QStringList({"a.png", "order.json", "photo.jpg"}));
        QCOMPARE(readTestFile(queued + "/order.json"), orderFile);
        QCOMPARE(readTestFile(queued + "/a.png"), png);
        QCOMPARE(readTestFile(queued + "/photo.jpg"), jpeg);
        // The folder is moved and not copied, so the session's own path must be gone.
        QVERIFY(!QFileInfo::exists(folder()));
        QCOMPARE(enqueued.count(), 1);
        QCOMPARE(enqueued.first().first().toString(), m_id);

        // With its folder queued the session is over: its id is refused for uploads and for the
        // account request alike, so nothing can be added to a queued order.
        QCOMPARE(send("POST", "/photos/b.png", png, "image/png").statusCode, 401);
        QCOMPARE(m_client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", m_id.toUtf8()}}).statusCode,
                 401);
        // Removes the queued folder once the checks are done with it. A check that fails returns
        // from the function earlier and leaves the folder for inspection.
        QDir(queued).removeRecursively();
    }

    // Outlines that cannot be cut as drawn: refused at the upload, and at the order when they reach
    // the session folder some other way, while the service goes on answering.
    void hostileOutlineIsRefused_data()
    {
        // An empty reason stands for the general message about an incomplete outline; otherwise
        // the text must appear in the response word for word.
        QTest::addColumn<QByteArray>("outline");
        QTest::addColumn<QString>("reason");
        const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1844 1240\">";
        // A shape that is fine by itself. Rows that include it show that one good path does not
        // make up for the rest of the file.
        const QByteArray square = "<path stroke-width=\"1\" d=\"M0,0 L10,0 L10,10 Z\"/>";
        QTest::newRow("DTD declaring an entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY big \"" + QByteArray(1000, 'x') + "\">]>"
                          + head + "<title>&big;&big;</title>" + square + "</svg>")
            << "its DTD declares entities";
        // A reference to an undeclared entity makes the XML itself malformed, so this is reported
        // as an incomplete outline and not as one that cannot be cut.
        QTest::newRow("an entity never declared")
            << QByteArray(head + "<title>&big;</title>" + square + "</svg>") << QString();
        QTest::newRow("100,000 nested groups") << QByteArray(head + QByteArray("<g>").repeated(100000) + square
                                                             + QByteArray("</g>").repeated(100000) + "</svg>")
                                               << "its elements nest deeper than 256 levels";
        // 1e400 is well-formed as a number but exceeds the largest double, about 1.8e308, so it
        // does not convert to a finite value.
        QTest::newRow("not a number") << QByteArray(head + "<path stroke-width=\"1\" d=\"M0,0 L1e400,10\"/></svg>")
                                      << "a path's data cannot be drawn: a coordinate is not a finite number";
        // Each M starts a new subpath, so the repetition yields 200,000 of them, ten times the
        // limit, in about 2 MB of path data.
        QTest::newRow("200,000 subpaths") << QByteArray(head + "<path stroke-width=\"1\" d=\""
                                                        + QByteArray("M1,1 L2,2 ").repeated(200000) + "\"/></svg>")
                                          << "it has more than 20000 subpaths";
        QTest::newRow("unknown path command") << QByteArray(head + "<path d=\"M0,0 L5,5 X1,1\"/>" + square + "</svg>")
                                              << "a path's data cannot be drawn: 'X' is no path command";
    }

    // Uses two connections: uploader sends the outline and leaves the answer unread, and m_client
    // asks for /status in the meantime. The steps then repeat for two orders that refer to the
    // same outline.
    void hostileOutlineIsRefused()
    {
        QFETCH(QByteArray, outline);
        QFETCH(QString, reason);
        const QString expected = reason.isEmpty() ? QString("Bad file: 'cut.svg' is not a complete SVG outline")
                                                  : "Bad file: 'cut.svg' cannot be cut as drawn: " + reason;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Bad file 'cut.svg'"));
        std::unique_ptr<VelaTestHttpClient> uploader = m_server->connect();
        // One deadline for the upload and both orders. Each read gets the time that is left, so a
        // slow first check shortens the wait for the others.
        const QDeadlineTimer checks(checksTimeoutMs);
        // The other connection idles while a check runs, and the server may close it as idle
        // meanwhile; a client then opens a new one.
        const auto checked = [&] {
            const auto response = uploader->readResponse(false, int(checks.remainingTime()));
            m_client = m_server->connect();
            return response;
        };
        // Sends without waiting, so that the status request below reaches the server before the
        // answer to this one is read. Reading first would no longer show that the server stays
        // responsive.
        QVERIFY(uploader->sendRequest("POST", VelaRovaTestServer::path("/photos/cut.svg"), outline,
                                      {{"rovaId", m_id.toUtf8()}, {"Content-Type", "image/svg+xml"}}));
        QCOMPARE(m_client->get(VelaRovaTestServer::path("/status")).statusCode, 200);
        const auto refused = checked();
        QCOMPARE(refused.statusCode, 400);
        QCOMPARE(VelaRovaTestServer::json(refused).object().value("code").toInt(), 6);
        QCOMPARE(VelaRovaTestServer::json(refused).object().value("message").toString(), expected);
        QCOMPARE(filesIn(folder()), QStringList());

        // Put there by hand, the outline does not pass the order either, named as a file or as the
        // cut mode of a picture.
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG"), "image/png").statusCode, 200);
        // Written straight to disk, past the upload check, so the order has to examine the outline
        // by itself.
        writeTestFile(folder() + "/cut.svg", outline);
        for (const QByteArray& entry :
             {QByteArray(R"({"file": "cut.svg"})"), QByteArray(R"({"file": "a.png", "cutMode": "cut.svg"})")}) {
            // One announcement covers one warning, so it is repeated for each of the two orders.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ordersResponse"));
            QVERIFY(uploader->sendRequest("POST", VelaRovaTestServer::path("/orders"),
                                          R"([{"KAV_ZoduvorAvivavoProduct:10x15ips": [)" + entry + "]}]",
                                          {{"rovaId", m_id.toUtf8()}, {"Content-Type", "application/json"}}));
            QCOMPARE(m_client->get(VelaRovaTestServer::path("/status")).statusCode, 200);
            const auto order = checked();
            QCOMPARE(order.statusCode, 400);
            QCOMPARE(VelaRovaTestServer::json(order).object().value("code").toInt(), 7);
            // The order reports the same finding as the upload with another prefix: the 10
            // characters of "Bad file: " are cut off and "Bad order: " is put in front.
            QCOMPARE(VelaRovaTestServer::json(order).object().value("message").toString(),
                     "Bad order: " + expected.mid(QString("Bad file: ").size()));
        }
        QVERIFY(!QFileInfo::exists(VelaRovaTestServer::queueDirectory() + "/" + m_id));
        QCOMPARE(m_client->get(VelaRovaTestServer::path("/status")).statusCode, 200);
    }

    void orderThatIsNotJsonKeepsTheSession()
    {
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG"), "image/png").statusCode, 200);
        // Ends in the middle of an object, so it cannot be parsed. Code 3 sets this apart from an
        // order that parses but is refused with code 7.
        const auto refused = send("POST", "/orders", "[{\"file\": ", "application/json");
        QCOMPARE(refused.statusCode, 400);
        QCOMPARE(VelaRovaTestServer::json(refused).object().value("code").toInt(), 3);
        QCOMPARE(filesIn(folder()), QStringList({"a.png"}));

        // The same session can still order after the refusal. An empty array is a valid order and
        // is written as an opening and a closing bracket on separate lines.
        QCOMPARE(send("POST", "/orders", "[]", "application/json").statusCode, 200);
        const QString queued = VelaRovaTestServer::queueDirectory() + "/" + m_id;
        QCOMPARE(readTestFile(queued + "/order.json"), QByteArray("[\n]\n"));
        QDir(queued).removeRecursively();
    }

    void orderThatCannotBeRecorded()
    {
        QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
        // A directory in the place of order.json makes recording the order fail before anything is
        // moved, so the folder, the queue and the session must all be unchanged.
        QVERIFY(QDir(folder()).mkdir("order.json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^VelaRovaSession::setOrder\\(\\) could not write"));
        const auto response = send("POST", "/orders", "[]", "application/json");
        QCOMPARE(response.statusCode, 400);
        QCOMPARE(response.body, QByteArray("{\"code\":7,\"message\":\"Bad order\"}\n"));
        QCOMPARE(enqueued.count(), 0);
        QVERIFY(QFileInfo(folder()).isDir());
        QVERIFY(!QFileInfo::exists(VelaRovaTestServer::queueDirectory() + "/" + m_id));
        QCOMPARE(m_client->get(VelaRovaTestServer::path("/account/session"), {{"rovaId", m_id.toUtf8()}}).statusCode,
                 200);
    }

    // Here the order is recorded but the move to the queue fails. The session must survive that,
    // so that sending the order again succeeds.
    void orderThatCannotReachTheQueueKeepsTheSession()
    {
        QSignalSpy enqueued(m_server->api(), &VelaRovaServer::sessionEnqueued);
        VelaSettings* settings = VelaSettings::instance();
        const QString queuePath = settings->queuePath();
        QTemporaryDir blocked;
        QFile file(blocked.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The queue path leads through a regular file, so no directory can be created there. The
        // settings object is shared, which is why the previous path was saved first.
        settings->setQueuePath(blocked.filePath("file/queue"));
        QCOMPARE(send("POST", "/photos/a.png", picture("PNG"), "image/png").statusCode, 200);

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^VelaRovaSession::enqueue\\(\\) Moving from '.*' to '.*' failed!$"));
        const auto refused = send("POST", "/orders", "[]", "application/json");
        // Restored ahead of the checks below: a failing check returns at once and would leave the
        // blocked path to later tests.
        settings->setQueuePath(queuePath);
        QCOMPARE(refused.statusCode, 400);
        QCOMPARE(VelaRovaTestServer::json(refused).object().value("code").toInt(), 7);
        QCOMPARE(enqueued.count(), 0);
        // order.json was written before the move was tried and stays in the folder. The second
        // order finds it there and must cope with it.
        QCOMPARE(filesIn(folder()), QStringList({"a.png", "order.json"}));

        QCOMPARE(send("POST", "/orders", "[]", "application/json").statusCode, 200);
        QCOMPARE(enqueued.count(), 1);
        const QString queued = VelaRovaTestServer::queueDirectory() + "/" + m_id;
        QCOMPARE(filesIn(queued), QStringList({"a.png", "order.json"}));
        QDir(queued).removeRecursively();
    }
};

// Supplies the program's main function. The .moc file is included after it because the class with
// Q_OBJECT is defined in a source file, and its generated code needs to see that definition.
VELA_TEST_MAIN(TestVelaRovaPhotos)
#include "tst_velarovaphotos.moc"
