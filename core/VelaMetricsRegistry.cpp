/*
 * Keeps the metric families by name and joins their encoded text into one page. counter, gauge,
 * histogram and stateSet only fill in a VelaMetricData and pass it to define, which creates the
 * family or hands out the one already there. changed() raises a version number under m_lock;
 * exposition compares it with the version of its last page and joins the families again only when
 * the two differ.
 */
#include "VelaMetricsRegistry.h"

#include "VelaMetricsExposition.h"

#include <QMutexLocker>
#include <QtDebug>

VelaMetricsRegistry& VelaMetricsRegistry::instance()
{
    // The object stays on the heap for good, so code that still records while static objects are
    // destroyed at exit finds it alive.
    static VelaMetricsRegistry* registry = new VelaMetricsRegistry;
    return *registry;
}

VelaMetricFamily& VelaMetricsRegistry::counter(const QString& name, const QString& help, const QStringList& labelNames)
{
    VelaMetricData data;
    data.name = name;
    data.help = help;
    data.type = VelaMetricData::Type::Counter;
    data.labelNames = labelNames;
    return define(data);
}

VelaMetricFamily& VelaMetricsRegistry::gauge(const QString& name, const QString& help, const QStringList& labelNames)
{
    // No type is set here or in stateSet: both rely on the gauge being the default type of
    // VelaMetricData.
    VelaMetricData data;
    data.name = name;
    data.help = help;
    data.labelNames = labelNames;
    return define(data);
}

VelaMetricFamily& VelaMetricsRegistry::histogram(const QString& name, const QString& help,
                                                 const QVector<double>& bounds, const QStringList& labelNames)
{
    VelaMetricData data;
    data.name = name;
    data.help = help;
    data.type = VelaMetricData::Type::Histogram;
    data.labelNames = labelNames;
    data.bounds = bounds;
    return define(data);
}

VelaMetricFamily& VelaMetricsRegistry::stateSet(const QString& name, const QString& help, const QString& stateLabel,
                                                const QStringList& states)
{
    VelaMetricData data;
    data.name = name;
    data.help = help;
    data.labelNames = QStringList{stateLabel};
    for (const QString& state : states)
        data.series.insert(QStringList{state}, VelaMetricData::Series());
    return define(data);
}

QByteArray VelaMetricsRegistry::exposition()
{
    QMutexLocker locker(&m_lock);
    // The versions start at 1 and 0, so the first call makes the page even when no family is
    // defined.
    if (m_encodedVersion == m_version)
        return m_encoded;
    int size = 0;
    for (const auto& family : m_families)
        size += family.second->encoded().size();
    VelaMetricsExposition::rewind(m_encoded, size);
    for (const auto& family : m_families)
        m_encoded += family.second->encoded();
    m_encodedVersion = m_version;
    return m_encoded;
}

VelaMetricFamily& VelaMetricsRegistry::define(const VelaMetricData& data)
{
    QMutexLocker locker(&m_lock);
    auto& slot = m_families[data.name];
    if (slot) {
        // Only the type and the label names are compared. Help, bounds and states of a later
        // definition are dropped without a message.
        if (slot->m_data.type != data.type || slot->m_data.labelNames != data.labelNames)
            qWarning("VelaMetricsRegistry: %s defined again with another type or labels; the first definition holds",
                     qUtf8Printable(data.name));
        return *slot;
    }
    slot.reset(new VelaMetricFamily(*this, data));
    // A family without labels has its one series from the start, so that it reads 0, not absent.
    if (data.labelNames.isEmpty())
        slot->series(QStringList());
    changed();
    return *slot;
}

void VelaMetricsRegistry::changed()
{
    ++m_version;
}
