#include "VelaRoadClient.h"
#include "VelaServiceProcess.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaTestSimulator.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// One call as strace -y writes it: the call, its first argument's path (or the text it writes) and
// the rest, up to its result.
struct Call
{
    QString name;
    QString line;
};

// A call another thread interrupted is written in two lines, "<unfinished ...>" and "<... name
// resumed>"; it is kept where it began, with its result.
QList<Call> readTrace(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<Call> calls;
    QHash<QString, int> unfinished;
    static const QRegularExpression call("^(\\d+)\\s+(\\w+)\\((.*)$");
    static const QRegularExpression resumed("^(\\d+)\\s+<\\.\\.\\. \\w+ resumed>(.*)$");
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(raw);
        const QRegularExpressionMatch rest = resumed.match(text);
        if (rest.hasMatch() && unfinished.contains(rest.captured(1))) {
            calls[unfinished.take(rest.captured(1))].line += rest.captured(2);
            continue;
        }
        const QRegularExpressionMatch match = call.match(text);
        if (!match.hasMatch())
            continue;
        if (match.captured(3).endsWith(QLatin1String("<unfinished ...>")))
            unfinished.insert(match.captured(1), calls.size());
        calls.append({match.captured(2), match.captured(3)});
    }
    return calls;
}

// The index of the first call at or after from that is one of names and whose line holds part.
int find(const QList<Call>& calls, const QStringList& names, const QString& part, int from = 0)
{
    for (int i = qMax(0, from); i < calls.size(); ++i) {
        if (names.contains(calls.at(i).name) && calls.at(i).line.contains(part))
            return i;
    }
    return -1;
}

const QStringList syncs{"fsync", "fdatasync"};
const QStringList writes{"write", "writev", "sendto", "sendmsg"};
const QStringList namings{"linkat", "rename", "renameat", "renameat2"};

// The next call at or after from that gave a file or folder the name path; failed calls (QSaveFile
// tries a link onto an existing name first) gave none.
int findNaming(const QList<Call>& calls, const QString& path, int from)
{
    static const QRegularExpression failed("\\) += -1 ");
    int at = find(calls, namings, '"' + path + '"', from);
    while (at >= 0 && failed.match(calls.at(at).line).hasMatch())
        at = find(calls, namings, '"' + path + '"', at + 1);
    return at;
}

} // namespace

// An order answered 200 is on disk, and so is every step of it afterwards: the service is run under
// strace through a whole order on the simulator, and the syncs of its files and folders must come
// before the answer, and after each rename of the queue's files and folders.
class TestDurableOrder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void orderIsOnDiskBeforeItsAnswer();
    void renamesAreSynced_data();
    void renamesAreSynced();

private:
    QList<Call> m_calls;
    QString m_queue;
    QString m_sessions;
    QString m_id;
    VelaServiceProcess m_service;
    VelaTestSimulator m_simulator;
};

// One order of two copies, traced from the upload to its ".done" folder.
void TestDurableOrder::initTestCase()
{
    const QString strace = QStandardPaths::findExecutable("strace");
    QVERIFY2(!strace.isEmpty(), "strace is not installed: run scripts/install-deps.sh");
    const quint16 port = VelaTestHttpClient::freePort();
    VelaSettings* settings = VelaSettings::instance();
    settings->setServerPort(port);
    settings->sync();
    m_queue = settings->queueDirectory();
    m_sessions = settings->sessionDirectory();
    QVERIFY(m_service.createLogin("demo", "demo secret"));
    VelaTestSimulator::Options options;
    options.extraArguments = QStringList{"--cutter", "vela"};
    QVERIFY(m_simulator.start(options.timeScaled()));

    const QString trace = velaTestHome() + "/strace.txt";
    VELA_STEP(m_service.start(port,
                              {strace, "-f", "-y", "-qq", "-s", "24", "-o", trace, "-e",
                               "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,write,writev,sendto,sendmsg"}));
    const VelaRoadClient client(port, m_service.accessKey(), m_queue);
    VELA_STEP(client.waitForStatus("cutterStatus", "Idle"));
    const QByteArray rovaId = client.login("demo", "demo secret");
    QVERIFY(!rovaId.isEmpty());
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(client.upload(rovaId, "photo.png", VelaRoadClient::encoded(picture, "PNG"), "image/png"));
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "photo.png"}, {"cutMode", "circle.svg"}, {"qty", 2}}}}};
    QVERIFY(client.sendOrder(rovaId, order));
    VELA_STEP(client.waitForDone(rovaId));
    m_service.stop();
    m_calls = readTrace(trace);
    m_id = QString::fromLatin1(rovaId);
}

void TestDurableOrder::cleanupTestCase()
{
    if (QTest::currentTestFailed())
        qWarning("service output: %s", qPrintable(m_service.output()));
}

void TestDurableOrder::orderIsOnDiskBeforeItsAnswer()
{
    const QList<Call>& calls = m_calls;
    const QString sessionFolder = m_sessions + '/' + m_id;
    const QString queueFolder = m_queue + '/' + m_id;
    // The upload: its data synced before its name is given to it.
    const int uploadSynced = find(calls, syncs, sessionFolder + "/.upload-");
    const int uploadNamed = find(calls, {"rename", "renameat", "renameat2"}, "photo.png");
    QVERIFY2(uploadSynced >= 0 && uploadNamed > uploadSynced, "the upload is synced before it is named");
    // The order: order.json written through a synced temporary file, the session folder synced,
    // moved into the queue, the moved folder and the queue synced, then the answer.
    const int moved = find(calls, {"rename", "renameat", "renameat2"}, queueFolder);
    QVERIFY2(moved > uploadNamed, "the session folder is moved into the queue");
    const int orderLinked = find(calls, namings, "order.json");
    QVERIFY2(orderLinked >= 0 && orderLinked < moved, "order.json is written before the move");
    const int orderSynced = find(calls, syncs, sessionFolder, uploadNamed + 1);
    QVERIFY2(orderSynced >= 0 && orderSynced < orderLinked, "order.json's data is synced before it is named");
    const int sessionSynced = find(calls, syncs, sessionFolder + ">", orderLinked);
    QVERIFY2(sessionSynced >= 0 && sessionSynced < moved, "the session folder is synced before the move");
    const int answered = find(calls, writes, "HTTP/1.1 200", moved);
    QVERIFY2(answered > moved, "the order is answered");
    const int folderSynced = find(calls, syncs, queueFolder + ">", moved);
    const int queueSynced = find(calls, syncs, m_queue + ">", moved);
    QVERIFY2(folderSynced > moved && folderSynced < answered, "the moved folder is synced before the answer");
    QVERIFY2(queueSynced > moved && queueSynced < answered, "the queue is synced before the answer");
}

void TestDurableOrder::renamesAreSynced_data()
{
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("dataFirst");
    QTest::addColumn<int>("atLeast");

    // Begun, and each of the two copies printed and cut.
    QTest::newRow("progress.json in the order's folder") << QString("/progress.json") << QString("order") << true << 3;
    QTest::newRow("the order's folder renamed .done") << QString(".done") << "queue" << false << 1;
}

// Each time the name is given (the new path of a rename or link), the folder it is in is synced
// before the name is given again; the data behind the name, where there is any, is synced first.
void TestDurableOrder::renamesAreSynced()
{
    QFETCH(QString, named);
    QFETCH(QString, folder);
    QFETCH(bool, dataFirst);
    QFETCH(int, atLeast);
    const QString queueFolder = m_queue + '/' + m_id;
    const QString name = queueFolder + named;
    const QString directory = folder == "queue" ? m_queue : queueFolder;

    QList<int> namedAt;
    for (int at = findNaming(m_calls, name, 0); at >= 0; at = findNaming(m_calls, name, at + 1))
        namedAt << at;
    QVERIFY2(namedAt.size() >= atLeast, qPrintable(QString("%1 named %2 times").arg(name).arg(namedAt.size())));
    for (int i = 0; i < namedAt.size(); ++i) {
        const int next = i + 1 < namedAt.size() ? namedAt.at(i + 1) : m_calls.size();
        const int synced = find(m_calls, syncs, directory + ">", namedAt.at(i));
        QVERIFY2(synced >= 0 && synced < next,
                 qPrintable(QString("%1 is not synced after %2 is named (naming %3 of %4)")
                                .arg(directory, name)
                                .arg(i + 1)
                                .arg(namedAt.size())));
        if (!dataFirst)
            continue;
        const int dataSynced = find(m_calls, syncs, directory + "/", i > 0 ? namedAt.at(i - 1) : 0);
        QVERIFY2(dataSynced >= 0 && dataSynced < namedAt.at(i),
                 qPrintable(QString("the data of %1 is not synced before it is named (naming %2 of %3)")
                                .arg(name)
                                .arg(i + 1)
                                .arg(namedAt.size())));
    }
}

VELA_TEST_MAIN_SCALED(TestDurableOrder)
#include "tst_durableorder.moc"
