/*
 * Feeds samples to metric registries and compares the page they produce with the expected text.
 * Most tests build a registry of their own, so nothing recorded by one shows up in another's page.
 * The format test is driven by rows that pair a recording function with the whole page it must
 * lead to. The others cover how numbers are spelled, reuse and partial rewriting of the page,
 * recording from several threads and the limit on series in a family.
 */
#include "VelaMetricsExposition.h"
#include "VelaMetricsRegistry.h"
#include "VelaTestMain.h"

#include <QThread>

#include <functional>

#include <memory>
#include <vector>

// The registry records what instrumented code reports and writes it in the Prometheus text format
// (promtool reads the served page in the API's metrics test).
class TestVelaMetrics : public QObject
{
    Q_OBJECT

private slots:
    void samplesAreWrittenInTheTextFormat_data();
    void samplesAreWrittenInTheTextFormat();
    void numbersAreWrittenAsPrometheusReadsThem_data();
    void numbersAreWrittenAsPrometheusReadsThem();
    void pageIsMadeAgainOnlyAfterAChange();
    void pageMadeFromChangedSeriesEqualsAFreshOne();
    void recordsFromManyThreadsAddUp();
    void familyTakesBoundedSeries();
};

namespace {

using Record = std::function<void(VelaMetricsRegistry&)>;

} // namespace

// QTest keeps column values in QVariant, which needs the function type declared as a metatype.
Q_DECLARE_METATYPE(Record)

void TestVelaMetrics::samplesAreWrittenInTheTextFormat_data()
{
    QTest::addColumn<Record>("record");
    QTest::addColumn<QByteArray>("page");

    // 1 and 2 add up to 3; the -5 is dropped, because a counter must not go down.
    QTest::newRow("counter without labels") << Record([](VelaMetricsRegistry& r) {
        VelaMetricFamily& sheets = r.counter("vela_sheets_printed_total", "Sheets printed.");
        sheets.add();
        sheets.add(2);
        sheets.add(-5);
    })
                                            << QByteArray("# HELP vela_sheets_printed_total Sheets printed.\n"
                                                          "# TYPE vela_sheets_printed_total counter\n"
                                                          "vela_sheets_printed_total 3\n");
    // The help text has backslash and line break escaped, while its quotes would stay as they are;
    // label values have quotes escaped as well.
    QTest::newRow("gauge with labels, escaped")
        << Record([](VelaMetricsRegistry& r) {
               VelaMetricFamily& info = r.gauge("vela_build_info", "Build \\ info\nsecond line.", {"version", "note"});
               // Label values are matched to the names by position: "1.02" is the version, the
               // second text the note.
               info.set(1, {"1.02", "a \"quoted\" \\ text\nnext"});
           })
        << QByteArray("# HELP vela_build_info Build \\\\ info\\nsecond line.\n"
                      "# TYPE vela_build_info gauge\n"
                      "vela_build_info{version=\"1.02\",note=\"a \\\"quoted\\\" \\\\ text\\nnext\"} 1\n");
    // Buckets are cumulative and include their bound: 0.25 counts from 0.5 upwards, 1 from le="1"
    // upwards, and 7 only in +Inf. That gives 1, 2, 2 and 3, with a sum of 0.25 + 1 + 7 = 8.25.
    QTest::newRow("histogram") << Record([](VelaMetricsRegistry& r) {
        VelaMetricFamily& angle = r.histogram("vela_x_seconds", "X.", {0.5, 1, 2});
        angle.observe(0.25);
        angle.observe(1);
        angle.observe(7);
    })
                               << QByteArray("# HELP vela_x_seconds X.\n"
                                             "# TYPE vela_x_seconds histogram\n"
                                             "vela_x_seconds_bucket{le=\"0.5\"} 1\n"
                                             "vela_x_seconds_bucket{le=\"1\"} 2\n"
                                             "vela_x_seconds_bucket{le=\"2\"} 2\n"
                                             "vela_x_seconds_bucket{le=\"+Inf\"} 3\n"
                                             "vela_x_seconds_sum 8.25\n"
                                             "vela_x_seconds_count 3\n");
    // The family's own labels come before le, and the sum and count lines carry them without le.
    QTest::newRow("labelled histogram") << Record(
        [](VelaMetricsRegistry& r) { r.histogram("vela_y_seconds", "Y.", {1}, {"route"}).observe(0.5, {"status"}); })
                                        << QByteArray("# HELP vela_y_seconds Y.\n"
                                                      "# TYPE vela_y_seconds histogram\n"
                                                      "vela_y_seconds_bucket{route=\"status\",le=\"1\"} 1\n"
                                                      "vela_y_seconds_bucket{route=\"status\",le=\"+Inf\"} 1\n"
                                                      "vela_y_seconds_sum{route=\"status\"} 0.5\n"
                                                      "vela_y_seconds_count{route=\"status\"} 1\n");
    // The counter is defined after the state set but written before it, and "paper_empty" stands
    // before "ready" although it was named second: both levels are ordered by name. Setting a
    // state puts 1 on it and 0 on the other.
    QTest::newRow("state set, families in name order") << Record([](VelaMetricsRegistry& r) {
        VelaMetricFamily& state = r.stateSet("vela_printer_state", "Printer.", "state", {"ready", "paper_empty"});
        // Makes the series appear with the value 0 although nothing has been counted.
        r.counter("vela_a_total", "A.").touch();
        state.setState("paper_empty");
        state.setState("ready");
    })
                                                       << QByteArray("# HELP vela_a_total A.\n"
                                                                     "# TYPE vela_a_total counter\n"
                                                                     "vela_a_total 0\n"
                                                                     "# HELP vela_printer_state Printer.\n"
                                                                     "# TYPE vela_printer_state gauge\n"
                                                                     "vela_printer_state{state=\"paper_empty\"} 0\n"
                                                                     "vela_printer_state{state=\"ready\"} 1\n");
    // Defining the name again must return the existing family; a replaced one would show 1 instead
    // of 2.
    QTest::newRow("defined twice, one family") << Record([](VelaMetricsRegistry& r) {
        r.counter("vela_b_total", "B.").add();
        r.counter("vela_b_total", "B.").add();
    })
                                               << QByteArray("# HELP vela_b_total B.\n"
                                                             "# TYPE vela_b_total counter\n"
                                                             "vela_b_total 2\n");
}

void TestVelaMetrics::samplesAreWrittenInTheTextFormat()
{
    QFETCH(Record, record);
    QFETCH(QByteArray, page);
    VelaMetricsRegistry registry;
    record(registry);
    QCOMPARE(registry.exposition(), page);
}

void TestVelaMetrics::numbersAreWrittenAsPrometheusReadsThem_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("integer") << 42.0 << QByteArray("42");
    QTest::newRow("negative") << -3.0 << QByteArray("-3");
    // The shortest text that reads back as the same number is wanted, not the long decimal
    // expansion of the stored double.
    QTest::newRow("fraction") << 0.1 << QByteArray("0.1");
    QTest::newRow("small") << 2.5e-05 << QByteArray("2.5e-05");
    // Twelve significant digits; the usual six of a general number format would lose the seconds.
    QTest::newRow("time stamp") << 1797000000.25 << QByteArray("1797000000.25");
    QTest::newRow("infinity") << qInf() << QByteArray("+Inf");
    QTest::newRow("minus infinity") << -qInf() << QByteArray("-Inf");
    QTest::newRow("not a number") << qQNaN() << QByteArray("NaN");
}

void TestVelaMetrics::numbersAreWrittenAsPrometheusReadsThem()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(VelaMetricsExposition::number(value), text);
}

void TestVelaMetrics::pageIsMadeAgainOnlyAfterAChange()
{
    VelaMetricsRegistry registry;
    VelaMetricFamily& gauge = registry.gauge("vela_prints_remaining", "Prints left.");
    gauge.set(10);
    // Held on to through the changes below: the implicitly shared copy plays a reader that has not
    // finished with the old page.
    const QByteArray first = registry.exposition();
    // Setting the same value is no change: the very bytes made before are handed out.
    gauge.set(10);
    QCOMPARE(registry.exposition().constData(), first.constData());
    gauge.set(9);
    QVERIFY(registry.exposition().contains("vela_prints_remaining 9\n"));
    // The page is written again into the same memory, but never under a reader still holding it.
    QVERIFY(first.contains("vela_prints_remaining 10\n"));
}

// Only the series that changed are written again; the page must read as one written whole.
void TestVelaMetrics::pageMadeFromChangedSeriesEqualsAFreshOne()
{
    // Each step touches one of two counter series and one of two histogram series, so the others
    // have to be carried over unchanged. Odd steps count for "status", even ones for "orders";
    // steps 0, 3, 6 and 9 observe into "b", the rest into "a". The observed values run from 0 to
    // 0.55 and so fall on both sides of the 0.1 bound.
    const auto record = [](VelaMetricsRegistry& registry, int step) {
        registry.counter("vela_r_total", "R.", {"route", "status"}).add(1, {step % 2 ? "status" : "orders", "200"});
        registry.histogram("vela_s_seconds", "S.", {0.1, 1}, {"route"}).observe(0.05 * step, {step % 3 ? "a" : "b"});
        registry.stateSet("vela_t_state", "T.", "state", {"idle", "busy"}).setState(step % 2 ? "busy" : "idle");
    };
    VelaMetricsRegistry served;
    for (int step = 0; step < 12; ++step) {
        record(served, step);
        // The result is not needed, but the call is: it makes the page after each step, so the
        // next one has only the latest changes to write. The fresh registry below makes its page
        // once, after all twelve steps.
        served.exposition();
    }
    VelaMetricsRegistry fresh;
    for (int step = 0; step < 12; ++step)
        record(fresh, step);
    QCOMPARE(served.exposition(), fresh.exposition());
}

// Four threads write 2000 records each. An update lost between two of them would leave the totals
// below 8000.
void TestVelaMetrics::recordsFromManyThreadsAddUp()
{
    VelaMetricsRegistry registry;
    VelaMetricFamily& counter = registry.counter("vela_c_total", "C.", {"kind"});
    VelaMetricFamily& histogram = registry.histogram("vela_d_seconds", "D.", {1});
    constexpr int threads = 4;
    constexpr int records = 2000;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&counter, &histogram, t] {
            for (int i = 0; i < records; ++i) {
                // Threads 0 and 2 share the series "0", threads 1 and 3 the series "1", so there
                // is contention within a series as well as between the two.
                counter.add(1, {QString::number(t % 2)});
                histogram.observe(0.5);
                if (i % 100 == 0)
                    VelaMetricsRegistry::instance().exposition();
            }
        }));
        workers.back()->start();
    }
    // The totals may be read only once the threads have ended, and a QThread must not be destroyed
    // while it still runs.
    for (auto& worker : workers)
        QVERIFY(worker->wait(60000));
    QCOMPARE(counter.value({"0"}) + counter.value({"1"}), double(threads * records));
    // For a histogram the value is the number of observations, 8000, and not their sum, which
    // would be 4000.
    QCOMPARE(histogram.value(), double(threads * records));
}

void TestVelaMetrics::familyTakesBoundedSeries()
{
    VelaMetricsRegistry registry;
    VelaMetricFamily& counter = registry.counter("vela_e_total", "E.", {"id"});
    // Ten more ids than a family accepts; the surplus must be dropped without disturbing the
    // series already there.
    for (int i = 0; i < VelaMetricFamily::maxSeries + 10; ++i)
        counter.add(1, {QString::number(i)});
    // Wrong number of label values: not taken either.
    counter.add(1, {"a", "b"});
    // The brace limits the count to sample lines, since the HELP and TYPE lines name the family
    // without one.
    QCOMPARE(registry.exposition().count("vela_e_total{"), VelaMetricFamily::maxSeries);
}

VELA_TEST_MAIN(TestVelaMetrics)
#include "tst_velametrics.moc"
