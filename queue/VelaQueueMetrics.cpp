/*
 * Turns events of the order queue into counters, gauges and a histogram in the shared registry.
 * The members are references to families the registry hands out, so the object keeps no numbers of
 * its own. Sheets, copies and finished orders are added up as they are reported, while
 * ordersWaiting() overwrites its gauges with the latest figures.
 */
#include "VelaQueueMetrics.h"

#include "VelaMetricsRegistry.h"

namespace {

VelaMetricsRegistry& registry()
{
    return VelaMetricsRegistry::instance();
}

// Must name the same values wasteReason() can return, since the constructor touches one labelled
// series for each of them.
const QStringList wasteReasons{"printer", "marks", "edges", "cutter", "other"};

} // namespace

// The limits of the duration histogram are in seconds and rising: an order cut 400 seconds after
// its arrival lies above 300 and within 600.
VelaQueueMetrics::VelaQueueMetrics()
    : m_completed(registry().counter("vela_orders_completed_total", "Orders whose every copy was cut."))
    , m_failed(registry().counter("vela_orders_failed_total", "Orders finished with a copy that could not be made."))
    , m_cancelled(registry().counter("vela_orders_cancelled_total", "Orders cancelled before every copy was made."))
    , m_copiesCut(registry().counter("vela_copies_cut_total", "Copies cut along their outline."))
    , m_sheetsPrinted(registry().counter("vela_sheets_printed_total", "Sheets the printer printed for the queue."))
    , m_sheetsWasted(registry().counter("vela_sheets_wasted_total",
                                        "Sheets printed and not cut, by reason: a printer fault, marks or paper edges "
                                        "not found, a cutter fault, other.",
                                        {"reason"}))
    , m_orders(registry().gauge("vela_queue_orders", "Orders in the queue not finished, pending or held.", {"state"}))
    , m_oldestPending(registry().gauge("vela_queue_oldest_pending_timestamp_seconds",
                                       "When the oldest order not finished arrived, in seconds since 1970-01-01 UTC; "
                                       "0 when none waits."))
    , m_lastCut(registry().gauge("vela_last_sheet_cut_timestamp_seconds",
                                 "When the cutter last cut a sheet of the queue, in seconds since 1970-01-01 UTC; 0 "
                                 "before the first one."))
    , m_orderDuration(registry().histogram("vela_order_to_last_cut_seconds",
                                           "Time from an order's arrival to the cut of its last copy.",
                                           {30, 60, 120, 300, 600, 1200, 1800, 3600, 7200}))
{
    for (const QString& reason : wasteReasons)
        m_sheetsWasted.touch({reason});
    m_orders.touch({"pending"});
    m_orders.touch({"held"});
}

void VelaQueueMetrics::sheetPrinted()
{
    m_sheetsPrinted.add();
}

void VelaQueueMetrics::sheetCut(double nowSeconds)
{
    // One sheet carries one copy, so a cut sheet adds one to the copies cut.
    m_copiesCut.add();
    m_lastCut.set(nowSeconds);
}

void VelaQueueMetrics::sheetWasted(const QString& reason)
{
    m_sheetsWasted.add(1, {wasteReason(reason)});
}

void VelaQueueMetrics::orderFinished(bool failed, double arrivedSeconds, double nowSeconds)
{
    // A failed order stays out of the duration histogram, which thus describes completed orders
    // alone.
    if (failed) {
        m_failed.add();
        return;
    }
    m_completed.add();
    // Without a known arrival there is no duration to record. A clock set back in between counts
    // as 0: arrived at 1000 and cut at 990 would give -10.
    if (arrivedSeconds > 0)
        m_orderDuration.observe(qMax(0.0, nowSeconds - arrivedSeconds));
}

void VelaQueueMetrics::orderCancelled()
{
    m_cancelled.add();
}

void VelaQueueMetrics::ordersWaiting(int pending, int held, double oldestSeconds)
{
    m_orders.set(pending, {"pending"});
    m_orders.set(held, {"held"});
    m_oldestPending.set(oldestSeconds);
}

QString VelaQueueMetrics::wasteReason(const QString& reason)
{
    // The order of the tests decides. "cutter: marks not found" becomes "marks", because the
    // cutter's prefix is tried only after marks and edges, while a reason starting with "printer"
    // stays "printer" even if it mentions marks.
    if (reason.startsWith(QLatin1String("printer")))
        return QStringLiteral("printer");
    if (reason.contains(QLatin1String("marks")))
        return QStringLiteral("marks");
    if (reason.contains(QLatin1String("edges")))
        return QStringLiteral("edges");
    if (reason.startsWith(QLatin1String("cutter")))
        return QStringLiteral("cutter");
    return QStringLiteral("other");
}
