/*
 * Translates device reports into Prometheus metrics. The constructor obtains the metric families
 * from the shared registry; update() then sets states and counts from the keys a report carries,
 * and updateFaults() compares the current faults with those of the previous call to tell which
 * began and which ended. The fault list of the last call is the only state kept here, so
 * updateFaults() needs the complete list each time, not just the changes.
 */
#include "VelaStatusMetrics.h"

#include "VelaFaults.h"
#include "VelaMetricsRegistry.h"

namespace {

const QStringList printerStates{
    "Idle",     "Printing",    "CoverOpen",           "NoScrapBox",         "PaperEmpty",        "RibbonEmpty",
    "PaperJam", "RibbonError", "MediaMismatch",       "ConfigurationError", "HeadVoltageError",  "HeadPositionError",
    "FanError", "CutterError", "PinchRollerPosError", "RibbonTensionError", "SecurityCardError", "CommunicationError"};
const QStringList cutterStates{"absent", "error", "service", "idle", "busy"};

} // namespace

VelaStatusMetrics::VelaStatusMetrics()
    : m_printerState(VelaMetricsRegistry::instance().stateSet(
        "vela_printer_state", "The printer's state as it reports it; 1 for the current one.", "state", printerStates))
    , m_cutterState(VelaMetricsRegistry::instance().stateSet(
          "vela_cutter_state",
          "The cutter's state: absent (not connected), error, service (switched off or in service mode), idle or "
          "busy; 1 for the current one.",
          "state", cutterStates))
    , m_printsRemaining(VelaMetricsRegistry::instance().gauge("vela_printer_prints_remaining",
                                                              "Prints left on the printer's paper and ribbon."))
    , m_lifetimePrints(VelaMetricsRegistry::instance().counter(
          "vela_printer_lifetime_prints_total", "Prints the printer has made in its life, as it counts them."))
    , m_faults(VelaMetricsRegistry::instance().counter(
          "vela_faults_total", "Faults begun, by kind (the fault's id in the status, such as PaperEmpty).", {"kind"}))
    , m_faultActive(VelaMetricsRegistry::instance().gauge("vela_fault_active",
                                                          "1 while the status shows a fault of this kind.", {"kind"}))
{
    // A Prometheus counter that first appears at 1 shows no increase for that step, so every id of
    // the fault table is named here before any fault is told.
    for (const VelaFaults::Fault& fault : VelaFaults::table()) {
        m_faults.touch({fault.id});
        m_faultActive.touch({fault.id});
    }
}

void VelaStatusMetrics::update(const QVariantMap& report)
{
    // A key absent from the report leaves its metric as it was, so partial reports are fine. An
    // empty printer status is skipped as well.
    const auto printerStatus = report.constFind(QStringLiteral("printerStatus"));
    if (printerStatus != report.constEnd() && !printerStatus->toString().isEmpty())
        m_printerState.setState(printerStatus->toString());
    const auto cutterStatus = report.constFind(QStringLiteral("cutterStatus"));
    // Unlike the printer's, an empty cutter status is not skipped: it is set as "absent".
    if (cutterStatus != report.constEnd())
        m_cutterState.setState(cutterStateClass(cutterStatus->toString()));
    const auto remaining = report.constFind(QStringLiteral("printCountRemaining"));
    // A value that is present but does not convert to a number sets 0.
    if (remaining != report.constEnd())
        m_printsRemaining.set(remaining->toDouble());
    const auto lifetime = report.constFind(QStringLiteral("printerLifetimeCount"));
    // The printer's own counter, shown as it counts: a printer put in its place may count less.
    if (lifetime != report.constEnd())
        m_lifetimePrints.set(lifetime->toDouble());
}

// Sorts the driver's state names into the classes of cutterStates; a class returned here must also
// be listed there, as the state set is created from that list.
QString VelaStatusMetrics::cutterStateClass(const QString& state)
{
    if (state.isEmpty() || state == QLatin1String("WaitForConnection"))
        return QStringLiteral("absent");
    if (state == QLatin1String("CommunicationError"))
        return QStringLiteral("error");
    if (state == QLatin1String("WaitForService") || state == QLatin1String("ServiceMode"))
        return QStringLiteral("service");
    if (state == QLatin1String("Idle"))
        return QStringLiteral("idle");
    // Whatever is not named above lands here, so a new driver state counts as busy until it gets a
    // line of its own.
    return QStringLiteral("busy");
}

void VelaStatusMetrics::updateFaults(const QVariantList& faults)
{
    QStringList current;
    for (const QVariant& fault : faults)
        current << fault.toMap().value(QStringLiteral("fault")).toString();
    // If PaperEmpty was shown before and the list now holds only RibbonEmpty, this loop sets
    // PaperEmpty to 0, and the next one sets RibbonEmpty to 1 and counts it once. A fault in both
    // lists is left alone, so a lasting fault is not counted again with each report.
    for (const QString& id : qAsConst(m_currentFaults)) {
        if (!current.contains(id))
            m_faultActive.set(0, {id});
    }
    for (const QString& id : qAsConst(current)) {
        if (m_currentFaults.contains(id))
            continue;
        m_faultActive.set(1, {id});
        m_faults.add(1, {id});
    }
    // Replaced last, because both loops compare against the previous list.
    m_currentFaults = current;
}
