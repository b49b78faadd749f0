/*
 * Starts the API server inside the test and lets Dredd, run by Node.js as a child process, fetch
 * the description from it and try the documented requests. Pictures, login data and two finished
 * orders are prepared first and reach the hooks through environment variables. The test then waits
 * with the event loop running and judges the run by its exit code and by the counts in its closing
 * summary.
 */
#include "VelaRovaTestServer.h"
#include "VelaTestFiles.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

// The running API against its own description, as it serves it, through Dredd: every request the
// description documents is sent, and every answer is checked against the documented one. The
// hooks log in and upload a picture first, and fill in what a description cannot know.
class TestRovaContract : public QObject
{
    Q_OBJECT

private slots:
    void everyTransactionMatchesTheDescription();

private:
    static QString finishedOrder(const QByteArray& picture);
};

QString TestRovaContract::finishedOrder(const QByteArray& picture)
{
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString folder = VelaRovaTestServer::queueDirectory() + "/" + name + ".done";
    QDir().mkpath(folder);
    writeTestFile(folder + "/photo.png", picture);
    writeTestFile(folder + "/order.json", "[{\"KAV_ZoduvorAvivavoProduct:10x15ips\": [{\"file\": \"photo.png\"}]}]\n");
    return name;
}

void TestRovaContract::everyTransactionMatchesTheDescription()
{
    const QString dredd = QString(VELA_NODE_MODULES) + "/dredd/bin/dredd";
    const QString node = QStandardPaths::findExecutable("node");
    if (!QFileInfo(dredd).isFile() || node.isEmpty())
        QSKIP("Dredd is not installed: run scripts/install-deps.sh test");

    VelaRovaTestServer server;
    // Declared before the process, so it is destroyed after it and the pictures exist for as long
    // as Dredd can read them.
    QTemporaryDir work;
    const QByteArray picture = VelaRovaTestServer::picture("PNG", 64, 48);
    writeTestFile(work.filePath("photo.png"), picture);
    writeTestFile(work.filePath("photo.jpg"), VelaRovaTestServer::picture("JPEG", 64, 48));
    const QString address = QString("http://127.0.0.1:%1").arg(server.port());

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELA_LOGIN", VelaRovaTestServer::login);
    environment.insert("VELA_PASSWORD", VelaRovaTestServer::password);
    environment.insert("VELA_ACCESS_KEY", VelaRovaTestServer::accessKey());
    environment.insert("VELA_SERVER", address);
    environment.insert("VELA_PICTURE", work.filePath("photo.png"));
    environment.insert("VELA_JPEG", work.filePath("photo.jpg"));
    // Each call makes a folder with its own UUID, so using up one order leaves the other in place.
    environment.insert("VELA_ORDER", finishedOrder(picture));
    environment.insert("VELA_SPARE_ORDER", finishedOrder(picture));
    environment.insert("NODE_PATH", VELA_NODE_MODULES);
    process.setProcessEnvironment(environment);
    // Merging both channels lets the summary be found whichever of them Dredd writes it to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(node,
                  {dredd, address + "/rovaapi.json", address, "--hookfiles",
                   VELA_SOURCE_DIR "/tests/contract/dredd_hooks.js", "--loglevel", "warning"});
    QVERIFY(process.waitForStarted());
    // The server runs in this thread: the event loop must go on while Dredd talks to it.
    QVERIFY(VelaTestHttpClient::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 300000));
    const QString output = QString::fromUtf8(process.readAll());
    // Printed before the comparison, since a failing QCOMPARE leaves the function at once and the
    // report would be lost.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qWarning().noquote() << output;
    QCOMPARE(process.exitCode(), 0);
    // A line such as "complete: 12 passing, 0 failing, 0 errors" yields 12, 0 and 0.
    const QRegularExpressionMatch summary =
        QRegularExpression("complete\\S*: (\\d+) passing, (\\d+) failing, (\\d+) errors").match(output);
    QVERIFY2(summary.hasMatch(), qPrintable(output));
    // A run that checked nothing has no failures either, so at least one transaction must have
    // passed.
    QVERIFY(summary.captured(1).toInt() > 0);
    QCOMPARE(summary.captured(2).toInt(), 0);
    QCOMPARE(summary.captured(3).toInt(), 0);
}

VELA_TEST_MAIN(TestRovaContract)
#include "tst_rovacontract.moc"
