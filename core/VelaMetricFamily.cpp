/*
 * Keeps the series of one metric together with their encoded text. An update takes the registry's
 * lock, finds or creates the series for its label values, changes the numbers and marks series,
 * family and registry as out of date. encoded() later rewrites only the marked series and joins
 * the head with the lines of every series.
 */
#include "VelaMetricFamily.h"

#include "VelaMetricsExposition.h"
#include "VelaMetricsRegistry.h"

#include <QMutexLocker>
#include <QtDebug>

#include <algorithm>

VelaMetricFamily::VelaMetricFamily(VelaMetricsRegistry& registry, const VelaMetricData& data)
    : m_registry(registry)
    , m_data(data)
{
}

void VelaMetricFamily::add(double amount, const QStringList& labels)
{
    // A counter may only grow, so a negative amount is dropped; a gauge can go down.
    if (amount < 0 && m_data.type == VelaMetricData::Type::Counter)
        return;
    QMutexLocker locker(&m_registry.m_lock);
    if (VelaMetricData::Series* target = series(labels)) {
        target->value += amount;
        changed(*target);
    }
}

void VelaMetricFamily::set(double value, const QStringList& labels)
{
    QMutexLocker locker(&m_registry.m_lock);
    VelaMetricData::Series* target = series(labels);
    // An equal value leaves the cached text current, so repeated sets cost no new encoding.
    if (target && target->value != value) {
        target->value = value;
        changed(*target);
    }
}

void VelaMetricFamily::observe(double value, const QStringList& labels)
{
    QMutexLocker locker(&m_registry.m_lock);
    VelaMetricData::Series* target = series(labels);
    if (!target)
        return;
    // Finds the first bound not below the value, so a value equal to a bound belongs to that
    // bucket. With bounds 1 and 5, the value 5 goes to index 1 and 6 to index 2, the extra last
    // bucket. Histograms only: series() gives other types no buckets.
    const auto bound = std::lower_bound(m_data.bounds.cbegin(), m_data.bounds.cend(), value);
    ++target->bucketCounts[int(bound - m_data.bounds.cbegin())];
    target->sum += value;
    ++target->count;
    changed(*target);
}

void VelaMetricFamily::setState(const QString& state)
{
    QMutexLocker locker(&m_registry.m_lock);
    // Called for its side effect: a state not seen before gets a series at 0, which the loop then
    // raises to 1 while the former state falls to 0.
    series(QStringList{state});
    for (auto item = m_data.series.begin(); item != m_data.series.end(); ++item) {
        const double value = item.key().value(0) == state ? 1 : 0;
        if (item->value != value) {
            item->value = value;
            changed(*item);
        }
    }
}

void VelaMetricFamily::touch(const QStringList& labels)
{
    QMutexLocker locker(&m_registry.m_lock);
    // The contains() test keeps an existing series from being marked as changed; a new one shows
    // up with zero values.
    if (!m_data.series.contains(labels) && series(labels))
        changed();
}

double VelaMetricFamily::value(const QStringList& labels) const
{
    QMutexLocker locker(&m_registry.m_lock);
    // Unlike series(), this creates nothing: unknown labels read as 0.
    const VelaMetricData::Series series = m_data.series.value(labels);
    return m_data.type == VelaMetricData::Type::Histogram ? double(series.count) : series.value;
}

const QString& VelaMetricFamily::name() const
{
    return m_data.name;
}

void VelaMetricFamily::changed()
{
    m_encodedCurrent = false;
    m_registry.changed();
}

void VelaMetricFamily::changed(VelaMetricData::Series& series)
{
    series.textCurrent = false;
    changed();
}

const QByteArray& VelaMetricFamily::encoded()
{
    // Takes no lock itself and returns a reference to a member, so the registry's lock must be
    // held while calling it and reading the result.
    if (m_encodedCurrent)
        return m_encoded;
    if (m_head.isEmpty())
        m_head = VelaMetricsExposition::encodeHead(m_data);
    int size = m_head.size();
    for (auto item = m_data.series.begin(); item != m_data.series.end(); ++item) {
        if (!item->textCurrent) {
            // Made once per series, as its label values are the map key and do not change.
            if (item->linePrefixes.isEmpty())
                item->linePrefixes = VelaMetricsExposition::linePrefixes(m_data, item.key());
            VelaMetricsExposition::rewind(item->text, item->text.size());
            VelaMetricsExposition::appendSeries(item->text, m_data, *item);
            item->textCurrent = true;
        }
        size += item->text.size();
    }
    VelaMetricsExposition::rewind(m_encoded, size);
    m_encoded += m_head;
    for (auto item = m_data.series.cbegin(); item != m_data.series.cend(); ++item)
        m_encoded += item->text;
    m_encodedCurrent = true;
    return m_encoded;
}

VelaMetricData::Series* VelaMetricFamily::series(const QStringList& labels)
{
    const auto found = m_data.series.find(labels);
    if (found != m_data.series.end())
        return &*found;
    // Checked after the search, so existing series still update once the family is full. The
    // warning comes once per family, whatever the number of refusals.
    if (labels.size() != m_data.labelNames.size() || m_data.series.size() >= maxSeries) {
        if (!m_overflowLogged)
            qWarning("VelaMetricFamily: %s takes no series {%s}", qUtf8Printable(m_data.name),
                     qUtf8Printable(labels.join(',')));
        m_overflowLogged = true;
        return nullptr;
    }
    VelaMetricData::Series created;
    if (m_data.type == VelaMetricData::Type::Histogram)
        created.bucketCounts.fill(0, m_data.bounds.size() + 1);
    return &*m_data.series.insert(labels, created);
}
