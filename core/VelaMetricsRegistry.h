#pragma once

#include "VelaMetricData.h"
#include "VelaMetricFamily.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <map>
#include <memory>

// The process's metrics: counters, gauges, histograms with fixed buckets and state sets, recorded
// by the code that sees the events and written out for Prometheus. Each family is defined once by
// name; defining it again hands out the same family. The page is made again only after a change,
// so serving it costs no more than copying the bytes.
class VelaMetricsRegistry
{
public:
    VelaMetricsRegistry() = default;
    Q_DISABLE_COPY(VelaMetricsRegistry)

    // Created on first use, never destroyed.
    static VelaMetricsRegistry& instance();

    VelaMetricFamily& counter(const QString& name, const QString& help, const QStringList& labelNames = QStringList());
    VelaMetricFamily& gauge(const QString& name, const QString& help, const QStringList& labelNames = QStringList());
    VelaMetricFamily& histogram(const QString& name, const QString& help, const QVector<double>& bounds,
                                const QStringList& labelNames = QStringList());
    // A gauge with one series per state, labelled stateLabel; every state is shown, at 0 until it
    // is the current one.
    VelaMetricFamily& stateSet(const QString& name, const QString& help, const QString& stateLabel,
                               const QStringList& states);

    // The text exposition of every family, in name order.
    QByteArray exposition();

private:
    friend class VelaMetricFamily;

    VelaMetricFamily& define(const VelaMetricData& data);
    // Under m_lock: the page is out of date.
    void changed();

    mutable QMutex m_lock;
    std::map<QString, std::unique_ptr<VelaMetricFamily>> m_families;
    quint64 m_version = 1;
    quint64 m_encodedVersion = 0;
    QByteArray m_encoded;
};
