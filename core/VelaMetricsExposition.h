#pragma once

#include "VelaMetricData.h"

#include <QByteArray>
#include <QVector>

// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines, then one line per
// sample; a histogram as cumulative "_bucket" series with an "le" label, "_sum" and "_count".
class VelaMetricsExposition
{
public:
    static const char* const contentType;

    static QByteArray encode(const QVector<const VelaMetricData*>& families);
    static QByteArray encodeFamily(const VelaMetricData& family);
    // The HELP and TYPE lines of a family, and the sample lines of one of its series.
    static QByteArray encodeHead(const VelaMetricData& family);
    static QByteArray encodeSeries(const VelaMetricData& family, const QStringList& labels,
                                   const VelaMetricData::Series& series);
    static QByteArray number(double value);
    static QByteArray escapedLabelValue(const QString& value);
    static QByteArray escapedHelp(const QString& help);

private:
    static void encodeFamily(QByteArray& out, const VelaMetricData& family);
    static void encodeSample(QByteArray& out, const QByteArray& name, const QStringList& labelNames,
                             const QStringList& labelValues, const QByteArray& extraLabel, double value);
};
