#include "VelaRoadClient.h"
#include "VelaServiceProcess.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// One line of strace -y: the call, its first argument's path (or the text it writes) and the rest.
struct Call
{
    QString name;
    QString line;
};

QList<Call> readTrace(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<Call> calls;
    static const QRegularExpression call("^\\d+\\s+(\\w+)\\((.*)$");
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromUtf8(raw));
        if (match.hasMatch())
            calls.append({match.captured(1), match.captured(2)});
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

} // namespace

// An order answered 200 is on disk: the service is run under strace, and the syncs of its files and
// folders must all come before the answer.
class TestDurableOrder : public QObject
{
    Q_OBJECT

private slots:
    void orderIsOnDiskBeforeItsAnswer();
};

void TestDurableOrder::orderIsOnDiskBeforeItsAnswer()
{
    const QString strace = QStandardPaths::findExecutable("strace");
    QVERIFY2(!strace.isEmpty(), "strace is not installed: run scripts/install-deps.sh");
    const quint16 port = VelaTestHttpClient::freePort();
    VelaSettings* settings = VelaSettings::instance();
    settings->setServerPort(port);
    settings->sync();
    const QString queue = settings->queueDirectory();
    const QString sessions = settings->sessionDirectory();
    VelaServiceProcess service;
    QVERIFY(service.createLogin("demo", "demo secret"));
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(velaTestHome() + "/no-devices"));

    const QString trace = velaTestHome() + "/strace.txt";
    service.start(port,
                  {strace, "-f", "-y", "-qq", "-s", "24", "-o", trace, "-e",
                   "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,write,writev,sendto,sendmsg"});
    const VelaRoadClient client(port, service.accessKey(), queue);
    const QByteArray rovaId = client.login("demo", "demo secret");
    QVERIFY(!rovaId.isEmpty());
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(client.upload(rovaId, "photo.png", VelaRoadClient::encoded(picture, "PNG"), "image/png"));
    const QJsonObject order{{"KAV_ZoduvorAvivavoProduct:10x15ips",
                             QJsonArray{QJsonObject{{"file", "photo.png"}, {"cutMode", "circle.svg"}}}}};
    QVERIFY(client.sendOrder(rovaId, order));
    service.stop();

    const QList<Call> calls = readTrace(trace);
    const QString id = QString::fromLatin1(rovaId);
    const QString sessionFolder = sessions + '/' + id;
    const QString queueFolder = queue + '/' + id;
    // The upload: its data synced before its name is given to it.
    const int uploadSynced = find(calls, syncs, sessionFolder + "/.upload-");
    const int uploadNamed = find(calls, {"rename", "renameat", "renameat2"}, "photo.png");
    QVERIFY2(uploadSynced >= 0 && uploadNamed > uploadSynced, "the upload is synced before it is named");
    // The order: order.json written through a synced temporary file, the session folder synced,
    // moved into the queue, the moved folder and the queue synced, then the answer.
    const int moved = find(calls, {"rename", "renameat", "renameat2"}, queueFolder);
    QVERIFY2(moved > uploadNamed, "the session folder is moved into the queue");
    const int orderLinked = find(calls, {"linkat", "rename", "renameat", "renameat2"}, "order.json");
    QVERIFY2(orderLinked >= 0 && orderLinked < moved, "order.json is written before the move");
    const int orderSynced = find(calls, syncs, sessionFolder, uploadNamed + 1);
    QVERIFY2(orderSynced >= 0 && orderSynced < orderLinked, "order.json's data is synced before it is named");
    const int sessionSynced = find(calls, syncs, sessionFolder + ">", orderLinked);
    QVERIFY2(sessionSynced >= 0 && sessionSynced < moved, "the session folder is synced before the move");
    const int answered = find(calls, writes, "HTTP/1.1 200", moved);
    QVERIFY2(answered > moved, "the order is answered");
    const int folderSynced = find(calls, syncs, queueFolder + ">", moved);
    const int queueSynced = find(calls, syncs, queue + ">", moved);
    QVERIFY2(folderSynced > moved && folderSynced < answered, "the moved folder is synced before the answer");
    QVERIFY2(queueSynced > moved && queueSynced < answered, "the queue is synced before the answer");
}

VELA_TEST_MAIN(TestDurableOrder)
#include "tst_durableorder.moc"
