/*
 * Turns metric families and their series into the bytes of a Prometheus text page. The work is
 * split by how often the text changes: encodeHead and linePrefixes make what stays the same for a
 * family or a series, and appendSeries puts the current numbers behind the prefixes kept in the
 * series. linePrefixes and appendSeries therefore have to agree on the number and order of a
 * histogram's lines. The functions keep no state between calls and take no lock.
 */
#include "VelaMetricsExposition.h"

#include <QLocale>

#include <charconv>
#include <cmath>

const char* const VelaMetricsExposition::contentType = "text/plain; version=0.0.4; charset=utf-8";

// Go's strconv formatting, which Prometheus reads: shortest round trip, "+Inf", "-Inf", "NaN".
QByteArray VelaMetricsExposition::number(double value)
{
    QByteArray text;
    appendNumber(text, value);
    return text;
}

// Whole numbers (counts, buckets) are the common case: written without a temporary.
void VelaMetricsExposition::appendNumber(QByteArray& out, double value)
{
    // NaN and the infinities are tested first, as QByteArray::number would write them as "nan" and
    // "inf". Below 1e15 a whole double converts to qint64 exactly, so 3.0 gives "3"; 2.5 or 1e15
    // goes to the shortest form instead.
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else if (value == std::floor(value) && std::fabs(value) < 1e15) {
        char digits[24];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, qint64(value));
        out.append(digits, int(end.ptr - digits));
    } else {
        out += QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    }
}

QByteArray VelaMetricsExposition::escapedLabelValue(const QString& value)
{
    QByteArray escaped;
    const QByteArray utf8 = value.toUtf8();
    escaped.reserve(utf8.size());
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above, so none can be taken for a backslash, a quote or a newline.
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
    // A quote stays as it is: help text runs unquoted to the end of its line, so only a backslash
    // or a line break could be misread.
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

void VelaMetricsExposition::rewind(QByteArray& buffer, int capacity)
{
    // Copies of a QByteArray share its bytes. A buffer still shared is let go and a new one
    // started, as reserving on it would first copy old bytes that are about to be dropped.
    if (!buffer.isDetached())
        buffer = QByteArray();
    // A reserved buffer keeps its memory when resized to nothing.
    buffer.reserve(qMax(capacity, buffer.capacity()));
    buffer.resize(0);
}

QByteArray VelaMetricsExposition::encodeHead(const VelaMetricData& family)
{
    // Indexed by the numeric value of the type, so the names have to stand in the order of
    // VelaMetricData::Type.
    static const char* const typeNames[] = {"counter", "gauge", "histogram"};
    const QByteArray name = family.name.toLatin1();
    return "# HELP " + name + ' ' + escapedHelp(family.help) + "\n# TYPE " + name + ' ' + typeNames[int(family.type)]
        + '\n';
}

QVector<QByteArray> VelaMetricsExposition::linePrefixes(const VelaMetricData& family, const QStringList& labels)
{
    const QByteArray name = family.name.toLatin1();
    if (family.type != VelaMetricData::Type::Histogram)
        return {linePrefix(name, family.labelNames, labels, QByteArray())};
    QVector<QByteArray> prefixes;
    // Runs one step past the bounds for the "+Inf" bucket. Bounds 0.1 and 1 give three buckets and
    // so five prefixes: 0 to 2 for the buckets, 3 for the sum, 4 for the count.
    for (int i = 0; i <= family.bounds.size(); ++i) {
        const QByteArray bound = i < family.bounds.size() ? number(family.bounds.at(i)) : QByteArrayLiteral("+Inf");
        prefixes.append(linePrefix(name + "_bucket", family.labelNames, labels, "le=\"" + bound + '"'));
    }
    prefixes.append(linePrefix(name + "_sum", family.labelNames, labels, QByteArray()));
    prefixes.append(linePrefix(name + "_count", family.labelNames, labels, QByteArray()));
    return prefixes;
}

void VelaMetricsExposition::appendSeries(QByteArray& out, const VelaMetricData& family,
                                         const VelaMetricData::Series& series)
{
    const QVector<QByteArray>& prefixes = series.linePrefixes;
    if (family.type != VelaMetricData::Type::Histogram) {
        out += prefixes.at(0);
        appendNumber(out, series.value);
        out += '\n';
        return;
    }
    const int buckets = family.bounds.size() + 1;
    quint64 cumulative = 0;
    for (int i = 0; i < buckets; ++i) {
        // Each bucket is stored with its own count, while the page wants running totals: stored 2,
        // 3, 1 is written as 2, 5, 6. value() gives 0 past the end, so a series without stored
        // buckets still writes every line.
        cumulative += series.bucketCounts.value(i);
        out += prefixes.at(i);
        appendNumber(out, double(cumulative));
        out += '\n';
    }
    out += prefixes.at(buckets);
    appendNumber(out, series.sum);
    out += '\n';
    out += prefixes.at(buckets + 1);
    appendNumber(out, double(series.count));
    out += '\n';
}

QByteArray VelaMetricsExposition::linePrefix(const QByteArray& name, const QStringList& labelNames,
                                             const QStringList& labelValues, const QByteArray& extraLabel)
{
    QByteArray out = name;
    if (!labelNames.isEmpty() || !extraLabel.isEmpty()) {
        out += '{';
        for (int i = 0; i < labelNames.size(); ++i) {
            if (i > 0)
                out += ',';
            // A label for which no value was given comes out as an empty one, since value() yields
            // an empty string past the end of the list.
            out += labelNames.at(i).toLatin1() + "=\"" + escapedLabelValue(labelValues.value(i)) + '"';
        }
        if (!extraLabel.isEmpty()) {
            if (!labelNames.isEmpty())
                out += ',';
            out += extraLabel;
        }
        out += '}';
    }
    out += ' ';
    return out;
}
