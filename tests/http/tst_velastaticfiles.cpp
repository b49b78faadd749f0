/*
 * Checks how a request path turns into a resource name and how a method and path turn into
 * complete HTTP bytes. The path table feeds resourceFor() one row at a time. The answers are
 * compared byte for byte with pages read from the resources, so header order and spelling count as
 * well. The functions are called directly and keep no state between the tests here.
 */
#include "VelaStaticFiles.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

// The page's own files and nothing else, answered without a socket.
class TestVelaStaticFiles : public QObject
{
    Q_OBJECT

private slots:
    void resourceFor_data();
    void resourceFor();
    void answers();
};

void TestVelaStaticFiles::resourceFor_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("resource");

    QTest::newRow("root") << "/"
                          << ":/html/index.html";
    QTest::newRow("empty") << ""
                           << ":/html/index.html";
    QTest::newRow("a file") << "/css/page.css"
                            << ":/html/css/page.css";
    QTest::newRow("query stays part of the name") << "/index.html?x=1"
                                                  << ":/html/index.html?x=1";
    // An empty resource name means the path is refused. The rows from here on have a dot segment,
    // an empty segment, a backslash or no leading slash.
    QTest::newRow("up to the templates") << "/../templates/circle.svg"
                                         << "";
    QTest::newRow("up from inside") << "/css/../../testprint/order.json"
                                    << "";
    QTest::newRow("dot segment") << "/./index.html"
                                 << "";
    QTest::newRow("empty segment") << "//index.html"
                                   << "";
    QTest::newRow("backslash") << "/..\\templates\\circle.svg"
                               << "";
    QTest::newRow("no leading slash") << "index.html"
                                      << "";
}

void TestVelaStaticFiles::resourceFor()
{
    QFETCH(QString, path);
    QTEST(VelaStaticFiles::resourceFor(path), "resource");
}

void TestVelaStaticFiles::answers()
{
    const QByteArray index = readTestFile(":/html/index.html");
    const QByteArray ok = "HTTP/1.1 200 OK\r\ncontent-length: " + QByteArray::number(index.size())
        + "\r\ncontent-type: text/html\r\n\r\n";
    QCOMPARE(VelaStaticFiles::answer("GET", "/"), ok + index);
    // HEAD must announce the length of the page it leaves out, so the expected answer is the GET
    // head alone.
    QCOMPARE(VelaStaticFiles::answer("HEAD", "/index.html"), ok);
    const QByteArray notFound = readTestFile(":/html/error/error_404.html");
    QCOMPARE(VelaStaticFiles::answer("GET", "/../templates/circle.svg"),
             "HTTP/1.1 404 Not Found\r\ncontent-length: " + QByteArray::number(notFound.size())
                 + "\r\ncontent-type: text/html\r\n\r\n" + notFound);
    // Without a page to send, the body is text built from the code and the reason.
    QVERIFY(VelaStaticFiles::errorPage(418, "Teapot", false).endsWith("Error 418: Teapot"));
}

VELA_TEST_MAIN(TestVelaStaticFiles)
#include "tst_velastaticfiles.moc"
