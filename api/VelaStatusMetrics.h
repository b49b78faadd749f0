#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class VelaMetricFamily;

// What the devices' status reports tell Prometheus: the printer's and the cutter's state as state
// sets, the prints left and the printer's lifetime counter, and the faults of the fault table the
// status shows (the current ones, and how often each began). Fed with every report as the API
// merges it, so that a scrape only copies what is there.
class VelaStatusMetrics
{
public:
    VelaStatusMetrics();

    void update(const QVariantMap& report);
    // The "faults" list of the merged status: objects whose "fault" is an id of the fault table.
    void updateFaults(const QVariantList& faults);

    // The cutter's state classes, for alerts that must not depend on the driver's state names.
    static QString cutterStateClass(const QString& state);

private:
    VelaMetricFamily& m_printerState;
    VelaMetricFamily& m_cutterState;
    VelaMetricFamily& m_printsRemaining;
    VelaMetricFamily& m_lifetimePrints;
    VelaMetricFamily& m_faults;
    VelaMetricFamily& m_faultActive;
    // The fault ids shown now.
    QStringList m_currentFaults;
};
