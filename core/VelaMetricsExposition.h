#pragma once

#include "VelaMetricData.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines, then one line per
// sample; a histogram as cumulative "_bucket" series with an "le" label, "_sum" and "_count".
// A series' sample lines start with the same name and labels at every scrape: they are made once
// (linePrefixes), and a scrape writes only the numbers after them.
class VelaMetricsExposition
{
public:
    static const char* const contentType;

    // The HELP and TYPE lines of a family.
    static QByteArray encodeHead(const VelaMetricData& family);
    // The start of each sample line of a series, up to its value: "name{labels} ", for a
    // histogram one per bucket, then the sum's and the count's.
    static QVector<QByteArray> linePrefixes(const VelaMetricData& family, const QStringList& labels);
    // Appends the sample lines of a series whose linePrefixes are made.
    static void appendSeries(QByteArray& out, const VelaMetricData& family, const VelaMetricData::Series& series);
    static QByteArray number(double value);
    static void appendNumber(QByteArray& out, double value);
    static QByteArray escapedLabelValue(const QString& value);
    static QByteArray escapedHelp(const QString& help);
    // Empties a buffer to be written again, keeping its memory unless a reader still holds its
    // bytes, with room for capacity bytes.
    static void rewind(QByteArray& buffer, int capacity);

private:
    static QByteArray linePrefix(const QByteArray& name, const QStringList& labelNames, const QStringList& labelValues,
                                 const QByteArray& extraLabel);
};
