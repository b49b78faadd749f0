/*
 * Works out from the unit's event log how many knife commands it carried out on each sheet cut
 * since a baseline. keepBaseline() stores the event numbers known before the eject, and
 * cutsSinceBaseline() then looks for cut events with other numbers. Callers check hasBaseline()
 * first, because with an empty baseline each cut in the log counts as new.
 */
#include "VelaUnitCuts.h"

#include <QHash>
#include <QVariantMap>

#include <algorithm>

namespace {
constexpr int eventNumbers = 0x10000;

int number(const QVariantMap& record)
{
    return record.value(QStringLiteral("num")).toInt();
}
} // namespace

int VelaUnitCuts::cutLength(const QStringList& knifeCommands)
{
    bool down = false;
    int length = 0;
    for (int i = 0; i < knifeCommands.size(); ++i) {
        const QString& command = knifeCommands.at(i);
        if (command.startsWith(QLatin1String("PD")))
            down = true;
        else if (command.startsWith(QLatin1String("PU")))
            down = false;
        else if (down && command.startsWith(QLatin1String("MV")))
            length = i + 1;
    }
    return length;
}

void VelaUnitCuts::reset()
{
    m_hasBaseline = false;
    m_reported = false;
    m_baseline.clear();
}

void VelaUnitCuts::keepBaseline(const QVariantList& events)
{
    m_baseline.clear();
    for (const QVariant& event : events)
        m_baseline.insert(number(event.toMap()));
    m_hasBaseline = true;
}

bool VelaUnitCuts::hasBaseline() const
{
    return m_hasBaseline;
}

QList<int> VelaUnitCuts::cutsSinceBaseline(const QVariantList& events) const
{
    QHash<int, int> metrics;
    QList<int> cutNumbers;
    for (const QVariant& event : events) {
        const QVariantMap record = event.toMap();
        const int type = record.value(QStringLiteral("type")).toInt();
        if (type == sheetMetricsEvent)
            metrics.insert(number(record), record.value(QStringLiteral("par")).toString().toInt());
        else if (type == sheetCutEvent && !m_baseline.contains(number(record)))
            cutNumbers << number(record);
    }
    // The records come newest first; the numbers wrap.
    std::reverse(cutNumbers.begin(), cutNumbers.end());
    QList<int> cuts;
    // The metrics carry the number just before their cut. Adding 0x10000 first keeps cut 0 from
    // going negative: it looks up 0xffff.
    for (const int cut : cutNumbers)
        cuts << metrics.value((cut + eventNumbers - 1) % eventNumbers);
    return cuts;
}

void VelaUnitCuts::markReported()
{
    m_reported = true;
}

bool VelaUnitCuts::isReported() const
{
    return m_reported;
}
