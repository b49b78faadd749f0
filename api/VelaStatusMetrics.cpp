#include "VelaStatusMetrics.h"

#include "VelaMetricsRegistry.h"

namespace {

const QString printer = QStringLiteral("printer");
const QString cutter = QStringLiteral("cutter");

const QStringList printerStates {"Idle", "Printing", "CoverOpen", "NoScrapBox", "PaperEmpty", "RibbonEmpty",
                                 "PaperJam", "RibbonError", "MediaMismatch", "ConfigurationError", "HeadVoltageError",
                                 "HeadPositionError", "FanError", "CutterError", "PinchRollerPosError",
                                 "RibbonTensionError", "SecurityCardError", "CommunicationError"};
const QStringList cutterStates {"absent", "error", "service", "idle", "busy"};

} // namespace

VelaStatusMetrics::VelaStatusMetrics()
    : m_printerState(VelaMetricsRegistry::instance().stateSet(
        "vela_printer_state", "The printer's state as it reports it; 1 for the current one.", "state", printerStates))
    , m_cutterState(VelaMetricsRegistry::instance().stateSet(
          "vela_cutter_state",
          "The cutter's state: absent (not connected), error, service (switched off or in service mode), idle or "
          "busy; 1 for the current one.",
          "state", cutterStates))
    , m_printsRemaining(VelaMetricsRegistry::instance().gauge(
          "vela_printer_prints_remaining", "Prints left on the printer's paper and ribbon."))
    , m_lifetimePrints(VelaMetricsRegistry::instance().counter(
          "vela_printer_lifetime_prints_total", "Prints the printer has made in its life, as it counts them."))
    , m_faults(VelaMetricsRegistry::instance().counter("vela_faults_total", "Faults begun, by kind.", {"kind"}))
    , m_faultActive(VelaMetricsRegistry::instance().gauge(
          "vela_fault_active", "1 while the machine is in a fault of this kind.", {"kind"}))
{
    for (const QString& kind : faultKinds()) {
        m_faults.touch({kind});
        m_faultActive.touch({kind});
    }
}

void VelaStatusMetrics::update(const QVariantMap& report)
{
    const auto printerStatus = report.constFind(QStringLiteral("printerStatus"));
    if (printerStatus != report.constEnd() && !printerStatus->toString().isEmpty()) {
        m_printerState.setState(printerStatus->toString());
        setFault(printer, printerFault(printerStatus->toString()));
    }
    const auto cutterStatus = report.constFind(QStringLiteral("cutterStatus"));
    if (cutterStatus != report.constEnd()) {
        const QString stateClass = cutterStateClass(cutterStatus->toString());
        m_cutterState.setState(stateClass);
        setFault(cutter, cutterFault(stateClass));
    }
    const auto remaining = report.constFind(QStringLiteral("printCountRemaining"));
    if (remaining != report.constEnd())
        m_printsRemaining.set(remaining->toDouble());
    const auto lifetime = report.constFind(QStringLiteral("printerLifetimeCount"));
    // The printer's own counter, shown as it counts: a printer put in its place may count less.
    if (lifetime != report.constEnd())
        m_lifetimePrints.set(lifetime->toDouble());
}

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
    return QStringLiteral("busy");
}

QString VelaStatusMetrics::printerFault(const QString& status)
{
    if (status == QLatin1String("Idle") || status == QLatin1String("Printing"))
        return QString();
    if (status == QLatin1String("PaperEmpty"))
        return QStringLiteral("paper_empty");
    if (status == QLatin1String("RibbonEmpty"))
        return QStringLiteral("ribbon_empty");
    if (status == QLatin1String("CoverOpen"))
        return QStringLiteral("cover_open");
    if (status == QLatin1String("PaperJam"))
        return QStringLiteral("paper_jam");
    if (status == QLatin1String("CommunicationError"))
        return QStringLiteral("printer_absent");
    return QStringLiteral("printer_error");
}

QString VelaStatusMetrics::cutterFault(const QString& stateClass)
{
    if (stateClass == QLatin1String("absent"))
        return QStringLiteral("cutter_absent");
    if (stateClass == QLatin1String("error"))
        return QStringLiteral("cutter_error");
    return QString();
}

const QStringList& VelaStatusMetrics::faultKinds()
{
    static const QStringList kinds {"paper_empty", "ribbon_empty", "cover_open",    "paper_jam",
                                    "printer_absent", "printer_error", "cutter_absent", "cutter_error"};
    return kinds;
}

void VelaStatusMetrics::setFault(const QString& side, const QString& kind)
{
    const QString before = m_currentFaults.value(side);
    if (before == kind)
        return;
    if (!before.isEmpty())
        m_faultActive.set(0, {before});
    if (!kind.isEmpty()) {
        m_faultActive.set(1, {kind});
        m_faults.add(1, {kind});
    }
    m_currentFaults.insert(side, kind);
}
