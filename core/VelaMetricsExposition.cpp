#include "VelaMetricsExposition.h"

#include <QLocale>

#include <cmath>

const char* const VelaMetricsExposition::contentType = "text/plain; version=0.0.4; charset=utf-8";

QByteArray VelaMetricsExposition::encode(const QVector<const VelaMetricData*>& families)
{
    QByteArray out;
    out.reserve(8192);
    for (const VelaMetricData* family : families)
        encodeFamily(out, *family);
    return out;
}

QByteArray VelaMetricsExposition::encodeFamily(const VelaMetricData& family)
{
    QByteArray out;
    encodeFamily(out, family);
    return out;
}

// Go's strconv formatting, which Prometheus reads: shortest round trip, "+Inf", "-Inf", "NaN".
QByteArray VelaMetricsExposition::number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(qint64(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray VelaMetricsExposition::escapedLabelValue(const QString& value)
{
    QByteArray escaped;
    const QByteArray utf8 = value.toUtf8();
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray VelaMetricsExposition::escapedHelp(const QString& help)
{
    QByteArray escaped;
    for (const char c : help.toUtf8()) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

void VelaMetricsExposition::encodeFamily(QByteArray& out, const VelaMetricData& family)
{
    out += encodeHead(family);
    for (auto series = family.series.cbegin(); series != family.series.cend(); ++series)
        out += encodeSeries(family, series.key(), *series);
}

QByteArray VelaMetricsExposition::encodeHead(const VelaMetricData& family)
{
    static const char* const typeNames[] = {"counter", "gauge", "histogram"};
    const QByteArray name = family.name.toLatin1();
    return "# HELP " + name + ' ' + escapedHelp(family.help) + "\n# TYPE " + name + ' ' + typeNames[int(family.type)]
        + '\n';
}

QByteArray VelaMetricsExposition::encodeSeries(const VelaMetricData& family, const QStringList& labels,
                                               const VelaMetricData::Series& series)
{
    QByteArray out;
    const QByteArray name = family.name.toLatin1();
    if (family.type != VelaMetricData::Type::Histogram) {
        encodeSample(out, name, family.labelNames, labels, QByteArray(), series.value);
        return out;
    }
    quint64 cumulative = 0;
    for (int i = 0; i <= family.bounds.size(); ++i) {
        cumulative += series.bucketCounts.value(i);
        const QByteArray bound = i < family.bounds.size() ? number(family.bounds.at(i)) : QByteArrayLiteral("+Inf");
        encodeSample(out, name + "_bucket", family.labelNames, labels, "le=\"" + bound + '"', double(cumulative));
    }
    encodeSample(out, name + "_sum", family.labelNames, labels, QByteArray(), series.sum);
    encodeSample(out, name + "_count", family.labelNames, labels, QByteArray(), double(series.count));
    return out;
}

void VelaMetricsExposition::encodeSample(QByteArray& out, const QByteArray& name, const QStringList& labelNames,
                                         const QStringList& labelValues, const QByteArray& extraLabel, double value)
{
    out += name;
    if (!labelNames.isEmpty() || !extraLabel.isEmpty()) {
        out += '{';
        for (int i = 0; i < labelNames.size(); ++i) {
            if (i > 0)
                out += ',';
            out += labelNames.at(i).toLatin1() + "=\"" + escapedLabelValue(labelValues.value(i)) + '"';
        }
        if (!extraLabel.isEmpty()) {
            if (!labelNames.isEmpty())
                out += ',';
            out += extraLabel;
        }
        out += '}';
    }
    out += ' ' + number(value) + '\n';
}
