#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// The values of one metric family as the exposition writes them: plain data, no locking.
struct VelaMetricData
{
    enum class Type { Counter, Gauge, Histogram };

    // One labelled series: a value, or a histogram's counts per bucket (not cumulative, the last
    // one above every bound), sum and count.
    struct Series
    {
        double value = 0;
        QVector<quint64> bucketCounts;
        double sum = 0;
        quint64 count = 0;
        // The start of each sample line, made when the series is first written.
        QVector<QByteArray> linePrefixes;
        // The series' sample lines as last written, while current: a page is made again from
        // the lines of the series that changed only.
        QByteArray text;
        bool textCurrent = false;
    };

    QString name;
    QString help;
    Type type = Type::Gauge;
    QStringList labelNames;
    // Upper bounds of a histogram's buckets, ascending; +Inf is implied.
    QVector<double> bounds;
    // By the label values, in the order of labelNames.
    QMap<QStringList, Series> series;
};
