#pragma once

#include "VelaMetricData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class VelaMetricsRegistry;

// One metric family of the registry, the handle its instrumented code keeps. Label values are
// given in the order of the family's label names; a family takes only so many series, so that a
// label fed with unbounded values cannot grow the page without end. Any thread may record.
class VelaMetricFamily
{
public:
    static constexpr int maxSeries = 64;

    // Counters only go up: a negative amount is ignored.
    void add(double amount = 1, const QStringList& labels = QStringList());
    void set(double value, const QStringList& labels = QStringList());
    void observe(double value, const QStringList& labels = QStringList());
    // A state set (a gauge labelled by state): the state's series 1, every other 0.
    void setState(const QString& state);
    // The series exists, at 0, before anything is recorded in it.
    void touch(const QStringList& labels = QStringList());

    // The value of a counter's or gauge's series; a histogram's count.
    double value(const QStringList& labels = QStringList()) const;
    const QString& name() const;

private:
    friend class VelaMetricsRegistry;
    VelaMetricFamily(VelaMetricsRegistry& registry, const VelaMetricData& data);

    // Under the registry's lock: a series, the family's page is out of date, and its page, made
    // again only after a change (a scrape re-encodes only the families that changed since).
    VelaMetricData::Series* series(const QStringList& labels);
    void changed();
    void changed(VelaMetricData::Series& series);
    const QByteArray& encoded();

    VelaMetricsRegistry& m_registry;
    VelaMetricData m_data;
    bool m_overflowLogged = false;
    QByteArray m_head;
    QByteArray m_encoded;
    bool m_encodedCurrent = false;
};
