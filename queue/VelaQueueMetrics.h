#pragma once

#include <QString>

class VelaMetricFamily;

// What the queue tells Prometheus: orders finished (completed, failed, cancelled), copies cut,
// sheets printed and wasted (by a bounded reason), the orders waiting and the oldest of them, when
// the last sheet was cut, and how long orders took from their arrival to their last cut.
class VelaQueueMetrics
{
public:
    VelaQueueMetrics();

    void sheetPrinted();
    void sheetCut(double nowSeconds);
    // reason as the cutter or the printer gives it.
    void sheetWasted(const QString& reason);
    // arrivedSeconds: when the order entered the queue, 0 when not known.
    void orderFinished(bool failed, double arrivedSeconds, double nowSeconds);
    void orderCancelled();
    // oldestSeconds: when the oldest waiting order arrived, 0 when none waits.
    void ordersWaiting(int pending, int held, double oldestSeconds);

    // The reason class of a wasted sheet: "printer", "marks", "edges", "cutter" or "other".
    static QString wasteReason(const QString& reason);

private:
    VelaMetricFamily& m_completed;
    VelaMetricFamily& m_failed;
    VelaMetricFamily& m_cancelled;
    VelaMetricFamily& m_copiesCut;
    VelaMetricFamily& m_sheetsPrinted;
    VelaMetricFamily& m_sheetsWasted;
    VelaMetricFamily& m_orders;
    VelaMetricFamily& m_oldestPending;
    VelaMetricFamily& m_lastCut;
    VelaMetricFamily& m_orderDuration;
};
