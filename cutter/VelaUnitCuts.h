#pragma once

#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantList>

// What the Vela unit cut while no service followed it. The unit carries out the knife commands it
// has received whether or not anyone reads its answers, so a service that went down in the middle
// of a cut does not know how far the knife got. The unit's event log does: it records a "sheet
// metrics" event with the knife commands it carried out on a sheet, then a "sheet cut" event, as
// it ejects a sheet it has cut. The driver reads the log once it has greeted the unit (the
// baseline), ejects whatever sheet the unit still holds, and reads the log again: the cuts new
// since the baseline are those of the sheet left in the unit. No state of the driver, no event loop.
class VelaUnitCuts
{
public:
    static constexpr int sheetMetricsEvent = 0x0b;
    static constexpr int sheetCutEvent = 0x21;

    // The knife commands of a sheet, counted from the first one sent, after which the sheet is cut
    // out: up to its last move with the knife down (what follows only lifts and parks the knife).
    // 0 when the knife never cuts.
    static int cutLength(const QStringList& knifeCommands);

    // A new connection: nothing is known of the unit's log.
    void reset();
    // The event records of the log (as the driver keeps them) before the eject; the eject's own
    // record is the first one not among them.
    void keepBaseline(const QVariantList& events);
    bool hasBaseline() const;
    // The knife commands of each sheet the unit records as cut since the baseline, oldest first;
    // a cut without its metrics counts as 0 commands.
    QList<int> cutsSinceBaseline(const QVariantList& events) const;
    // The cuts are reported once per connection.
    void markReported();
    bool isReported() const;

private:
    bool m_hasBaseline = false;
    bool m_reported = false;
    QSet<int> m_baseline;
};
