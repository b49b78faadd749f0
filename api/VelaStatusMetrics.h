#pragma once

#include <QMap>
#include <QStringList>
#include <QString>
#include <QVariantMap>

class VelaMetricFamily;

// What the devices' status reports tell Prometheus: the printer's and the cutter's state as state
// sets, the faults they stand in (the current ones, and how often each began), the prints left
// and the printer's lifetime counter. Fed with every report as the API merges it, so that a scrape
// only copies what is there.
class VelaStatusMetrics
{
public:
    VelaStatusMetrics();

    void update(const QVariantMap& report);

    // The cutter's state classes, for alerts that must not depend on the driver's state names.
    static QString cutterStateClass(const QString& state);
    // The fault a printer status text stands for; empty for none.
    static QString printerFault(const QString& status);
    static QString cutterFault(const QString& stateClass);
    static const QStringList& faultKinds();

private:
    void setFault(const QString& side, const QString& kind);

    VelaMetricFamily& m_printerState;
    VelaMetricFamily& m_cutterState;
    VelaMetricFamily& m_printsRemaining;
    VelaMetricFamily& m_lifetimePrints;
    VelaMetricFamily& m_faults;
    VelaMetricFamily& m_faultActive;
    // The fault each device is in now, by device ("printer", "cutter").
    QMap<QString, QString> m_currentFaults;
};
