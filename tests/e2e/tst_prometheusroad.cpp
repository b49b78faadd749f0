// A monitored kiosk: Debian's Prometheus scrapes vela-service running against vela-hwsim, with the
// shipped alert rules. An order shows in the counters, paper running out fires the alert, the
// fleet dashboard's queries answer, and the alert resolves once paper is back.
#include "VelaPrometheusServer.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaWholeRoad.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

// Prometheus scrapes and evaluates every second: each of these waits is generous.
constexpr int promTimeoutMs = 60000;
// Has to match the alert's name in the rules Prometheus loads, since the state is looked up by it.
const QString paperAlert = QStringLiteral("VelaPaperOrRibbonOut");

// Appends to queries and calls itself for nested panels. It ends at a panel without any, as a
// missing key gives an empty array. The dashboard's variable is filled in as plain text:
// x{instance="$instance"} becomes x{instance="host:1"} for the instance host:1.
void collectQueries(const QJsonArray& panels, const QString& instance, QStringList& queries)
{
    for (const QJsonValue& panel : panels) {
        const QJsonArray targets = panel.toObject().value("targets").toArray();
        for (const QJsonValue& target : targets)
            queries << target.toObject().value("expr").toString().replace("$instance", instance);
        // A collapsed row keeps its panels inside.
        collectQueries(panel.toObject().value("panels").toArray(), instance, queries);
    }
}

// Every query of the fleet dashboard, for one kiosk.
QStringList dashboardQueries(const QString& instance)
{
    QFile file(VELA_SOURCE_DIR "/ops/vela-fleet-dashboard.json");
    // An unreadable file gives an empty list, which the test catches by asking for more than ten
    // queries.
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    QStringList queries;
    collectQueries(QJsonDocument::fromJson(file.readAll()).object().value("panels").toArray(), instance, queries);
    return queries;
}

// The metric names a query reads.
QSet<QString> metricNames(const QString& query)
{
    // The match ends at the first character that is no lowercase letter or underscore, so
    // rate(vela_faults_total{kind="x"}[5m]) gives vela_faults_total. The set keeps a name once
    // however often the query uses it.
    static const QRegularExpression name(QStringLiteral("\\bvela_[a-z_]+"));
    QSet<QString> names;
    for (QRegularExpressionMatchIterator it = name.globalMatch(query); it.hasNext();)
        names << it.next().captured();
    return names;
}

} // namespace

class TestPrometheusRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void paperOutAlertFiresAndResolves();

private:
    VelaWholeRoad m_road;
    VelaPrometheusServer m_prometheus;
};

void TestPrometheusRoad::initTestCase()
{
    m_road.prepare();
}

void TestPrometheusRoad::cleanup()
{
    // Prometheus's output is printed before it is stopped, and it is stopped before the service it
    // scrapes.
    if (QTest::currentTestFailed())
        qWarning("prometheus output: %s", qPrintable(m_prometheus.output()));
    m_prometheus.stop();
    m_road.stop();
}

void TestPrometheusRoad::paperOutAlertFiresAndResolves()
{
    // The service comes first because Prometheus is started with its port, and the instance label
    // is read after that.
    VELA_STEP(m_road.start({"--seed", "11"}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    VELA_STEP(m_prometheus.start(kiosk.port()));
    const QString instance = m_prometheus.instance();
    // A finished label selector to append to a metric name: "up" + of selects up{instance="..."}
    // for this kiosk alone.
    const QString of = QStringLiteral("{instance=\"%1\"}").arg(instance);
    QTRY_VERIFY2_WITH_TIMEOUT(m_prometheus.value("up" + of) == 1, "Prometheus does not scrape the service",
                              promTimeoutMs);

    const QByteArray rovaId = m_road.login();
    QCOMPARE(rovaId.size(), 36);
    QVERIFY(kiosk.upload(rovaId, "sticker.png", VelaWholeRoad::stickerPng(), "image/png"));
    QVERIFY(
        kiosk.sendOrder(rovaId,
                        QJsonObject{{"KAV_ZoduvorAvivavoProduct:1",
                                     QJsonArray{QJsonObject{{"file", "sticker.png"}, {"cutMode", "transparent"}}}}}));
    VELA_STEP(kiosk.waitForDone(rovaId));
    // The service being done is not enough: Prometheus learns of it at a later scrape, so the
    // counter is polled.
    QTRY_VERIFY2_WITH_TIMEOUT(m_prometheus.value("vela_orders_completed_total" + of) == 1,
                              "Prometheus does not see the order completed", promTimeoutMs);
    // The wait above has brought in a scrape taken after the order completed, so the following
    // counters are compared without polling.
    QCOMPARE(m_prometheus.value("vela_orders_accepted_total" + of), 1.0);
    QCOMPARE(m_prometheus.value("vela_copies_cut_total" + of), 1.0);
    QCOMPARE(m_prometheus.value("vela_sheets_printed_total" + of), 1.0);
    QCOMPARE(m_prometheus.value("vela_orders_failed_total" + of), 0.0);
    // The simulated printer's lifetime counter, with the sheet just printed.
    QTRY_VERIFY_WITH_TIMEOUT(m_prometheus.value("vela_printer_lifetime_prints_total" + of) == 15231, promTimeoutMs);
    // The _count series hold how many values were observed, not the values: one sheet fitted and
    // one order timed.
    QCOMPARE(m_prometheus.value("vela_sheet_mark_fit_residual_meters_count" + of), 1.0);
    QCOMPARE(m_prometheus.value("vela_order_to_last_cut_seconds_count" + of), 1.0);
    // Written out in full because the selector in "of" is already closed and cannot take a second
    // label.
    QCOMPARE(m_prometheus.value(QStringLiteral("vela_queue_orders{instance=\"%1\",state=\"pending\"}").arg(instance)),
             0.0);

    // The order's folder keeps its sheet's registration.
    QFile registration(QDir(VelaSettings::instance()->queueDirectory()).filePath(rovaId + ".done/registration.jsonl"));
    QVERIFY2(registration.open(QIODevice::ReadOnly), qPrintable(registration.fileName()));
    // One JSON object stands on each line. Without trimmed(), the line break at the end would add
    // an empty entry, and one record would count as two.
    const QList<QByteArray> lines = registration.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    QCOMPARE(record.value("copy").toInt(), 1);
    QCOMPARE(record.value("marks").toString().split(',').size(), 6);
    // The limit is 200 micrometres, or 0.2 mm. The line itself is printed when it is exceeded.
    QVERIFY2(record.value("residualMeters").toDouble() < 200e-6, lines.first().constData());
    QVERIFY(!record.value("knifeOffset").toString().isEmpty());

    // The order is done by now, so the alert has to come from the printer's state alone, without a
    // waiting order.
    QVERIFY(m_road.simulator()->inject("printer fault paper-empty"));
    QTRY_COMPARE_WITH_TIMEOUT(m_prometheus.alertState(paperAlert), QString("firing"), promTimeoutMs);
    // The gauge tells that the fault is present now, the counter below how often it has begun.
    // Only the gauge is expected to return to 0 at the end.
    QCOMPARE(m_prometheus.value(QStringLiteral("vela_fault_active{instance=\"%1\",kind=\"PaperEmpty\"}").arg(instance)),
             1.0);
    QCOMPARE(m_prometheus.value(QStringLiteral("vela_faults_total{instance=\"%1\",kind=\"PaperEmpty\"}").arg(instance)),
             1.0);

    // A newcomer's dashboard answers for this kiosk: every query runs, and every series it reads
    // is scraped (a misspelt name would leave its panel empty without an error).
    const QStringList queries = dashboardQueries(instance);
    // With an empty list the loop below would check nothing and pass, so a dashboard that was not
    // read fails here.
    QVERIFY(queries.size() > 10);
    QSet<QString> scraped;
    // Grouping by __name__ gives one result for each metric name, however many label sets it has:
    // a counter with five kinds shows up once.
    const QString namesOf = QStringLiteral("group by (__name__) ({__name__=~\"vela_.+\",instance=\"%1\"})");
    const QJsonArray names = m_prometheus.query(namesOf.arg(instance));
    for (const QJsonValue& series : names)
        scraped << series.toObject().value("metric").toObject().value("__name__").toString();
    for (const QString& query : queries) {
        QString error;
        m_prometheus.query(query, &error);
        QVERIFY2(error.isEmpty(), qPrintable(query + ": " + error));
        // The names the query reads, less those scraped: {a, b} - {a} leaves {b}, and b is then
        // named in the failure. A query on an unknown name returns no error, so the check above
        // cannot find it.
        const QSet<QString> missing = metricNames(query) - scraped;
        QVERIFY2(missing.isEmpty(), qPrintable(query + " reads what is not scraped: " + missing.values().join(", ")));
    }

    QVERIFY(m_road.simulator()->inject("printer clear"));
    // Resolving takes a scrape without the fault and then an evaluation of the rule, hence the
    // wait. The gauge read next can be compared at once, because the rule has already seen the
    // change.
    QTRY_COMPARE_WITH_TIMEOUT(m_prometheus.alertState(paperAlert), QString(), promTimeoutMs);
    QCOMPARE(m_prometheus.value(QStringLiteral("vela_fault_active{instance=\"%1\",kind=\"PaperEmpty\"}").arg(instance)),
             0.0);
}

VELA_TEST_MAIN_SCALED(TestPrometheusRoad)
#include "tst_prometheusroad.moc"
