/*
 * Runs a real Prometheus against the service under test and reads its answers over the HTTP API.
 * start() writes the rules and the configuration into a temporary directory, launches the process
 * on a free port and polls until it reports ready. After that query(), value() and alertState()
 * each make one blocking request through get() and pick their part out of the JSON. The process
 * output is gathered in m_output as it arrives, so that it can still be shown after Prometheus has
 * ended.
 */
#include "VelaPrometheusServer.h"

#include "VelaTestHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int readyTimeoutMs = 60000;
// Far shorter than the wait for readiness, so one request that hangs cannot use up that whole
// wait.
constexpr int requestTimeoutMs = 5000;

// True only when every byte was taken. The file closes on return, which flushes it before
// Prometheus reads it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

VelaPrometheusServer::~VelaPrometheusServer()
{
    // The process has to end while m_output, which its readyRead handler appends to, and the
    // directory holding its data still exist.
    stop();
}

void VelaPrometheusServer::start(quint16 servicePort)
{
    // Set first, because instance() builds the scrape target in the configuration from it.
    m_servicePort = servicePort;
    QVERIFY(m_directory.isValid());
    QFile shipped(VELA_SOURCE_DIR "/ops/vela-alerts.yml");
    QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
    // Only the waiting time of the rules changes: "for: 5m" becomes "for: 2s", while expressions
    // and labels stay as shipped.
    const QString rules =
        QString::fromUtf8(shipped.readAll())
            .replace(QRegularExpression("for: [0-9]+[smh]"), QStringLiteral("for: %1s").arg(rulePendingSeconds));
    QVERIFY(writeFile(m_directory.filePath("rules.yml"), rules.toUtf8()));
    const QString config = QStringLiteral("global:\n"
                                          "  scrape_interval: 1s\n"
                                          "  evaluation_interval: 1s\n"
                                          "rule_files:\n"
                                          "  - %1\n"
                                          "scrape_configs:\n"
                                          "  - job_name: vela\n"
                                          "    metrics_path: /metrics\n"
                                          "    static_configs:\n"
                                          "      - targets: ['%2']\n")
                               .arg(m_directory.filePath("rules.yml"), instance());
    QVERIFY(writeFile(m_directory.filePath("prometheus.yml"), config.toUtf8()));

    m_port = VelaTestHttpClient::freePort();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Reading takes the bytes out of QProcess, so they are kept in m_output, from which output()
    // can return the full text any number of times.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    m_process.start("prometheus",
                    {"--config.file=" + m_directory.filePath("prometheus.yml"),
                     "--storage.tsdb.path=" + m_directory.filePath("data"),
                     QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port), "--log.level=warn"});
    QVERIFY2(m_process.waitForStarted(), qPrintable("prometheus did not start: " + m_process.errorString()));
    int status = 0;
    // The comma runs the request first and then tests the status it filled in. The wait also ends
    // when the process is gone, so a bad configuration fails at once; the check after it tells the
    // two outcomes apart.
    QTRY_VERIFY2_WITH_TIMEOUT((get("/-/ready", &status), status == 200) || m_process.state() != QProcess::Running,
                              "Prometheus did not become ready", readyTimeoutMs);
    QVERIFY2(m_process.state() == QProcess::Running, qPrintable("Prometheus ended: " + output()));
}

void VelaPrometheusServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Prometheus gets ten seconds to shut down in order before it is killed.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString VelaPrometheusServer::instance() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_servicePort);
}

QJsonArray VelaPrometheusServer::query(const QString& expression, QString* error) const
{
    int status = 0;
    // PromQL contains braces, quotes and operators that a URL cannot carry as they are, hence the
    // encoding.
    const QByteArray body = get("/api/v1/query?query=" + QUrl::toPercentEncoding(expression), &status);
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    // A missing or unreadable answer parses to an empty object and lands here as well, with status
    // 0 if no HTTP response came. The message is the status and the first 500 bytes of the body.
    if (answer.value("status").toString() != QLatin1String("success")) {
        if (error)
            *error = QStringLiteral("%1 %2").arg(status).arg(QString::fromUtf8(body.left(500)));
        return QJsonArray();
    }
    // An empty array can also mean a valid query without samples; the cleared error is what
    // distinguishes it from a failure.
    if (error)
        error->clear();
    return answer.value("data").toObject().value("result").toArray();
}

// Expects an expression that yields an instant vector. A failed query gives NaN too, and NaN
// compares unequal to everything, so test for it with std::isnan.
double VelaPrometheusServer::value(const QString& expression) const
{
    const QJsonArray result = query(expression);
    if (result.isEmpty())
        return std::nan("");
    // Each sample holds its value as a pair of time and text, so [1700000000, "3"] gives 3.
    return result.at(0).toObject().value("value").toArray().at(1).toString().toDouble();
}

QString VelaPrometheusServer::alertState(const QString& name) const
{
    const QJsonArray alerts =
        QJsonDocument::fromJson(get("/api/v1/alerts")).object().value("data").toObject().value("alerts").toArray();
    // The first alert of that name decides, even when several label sets are active under it.
    for (const QJsonValue& alert : alerts) {
        const QJsonObject object = alert.toObject();
        if (object.value("labels").toObject().value("alertname").toString() == name)
            return object.value("state").toString();
    }
    return QString();
}

QString VelaPrometheusServer::output()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

// Prometheus answers larger bodies chunked: Qt's own client reads them.
QByteArray VelaPrometheusServer::get(const QByteArray& path, int* status) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(path)));
    // Without this bound a connection that stays silent would keep the event loop below running
    // for good.
    request.setTransferTimeout(requestTimeoutMs);
    // Declared after the manager, so the reply is deleted before the manager that is its parent.
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Other events are handled while this waits, among them the output and the end of the
    // Prometheus process.
    loop.exec();
    // 0 when no HTTP response arrived, since the attribute is then unset.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}
