/*
 * Handles the lines that can arrive in any state and turns them into status values, service mode
 * requests and a list of event records. handle() picks the branch by the start of the line and
 * leaves the parsing to VelaReplies. The event list kept here is what VelaServiceCommands clears
 * and publishes again after formatting the log.
 */
#include "VelaUnitReports.h"

#include "VelaCutter.h"
#include "VelaCutterLog.h"
#include "VelaCutterStates.h"
#include "VelaReplies.h"

#include <QStringList>
#include <QVariantMap>

using namespace VelaCutterStates;

VelaUnitReports::VelaUnitReports(VelaCutter& cutter)
    : m_cutter(cutter)
{
}

bool VelaUnitReports::handle(const QString& line)
{
    // Read before anything is handled, so the log names the state in which the line arrived, even
    // if handling it posts a change.
    const QString stateName = m_cutter.activeStateName();
    if (line == "PWR=ERR") {
        m_cutter.setStatus("cutterSensors", "PowerFail");
        m_cutter.publishStatus();
        enterServiceModeFor("cutter: power failure");
        return true;
    }
    if (line.startsWith("INF")) {
        const QString info = line.mid(4);
        // Other INF lines are only logged.
        if (info.startsWith("SENSORS"))
            handleSensorInfo(info);
        qCWarning(velaCutter, "VelaCutter::handleInput('%s') INFO: '%s'", qPrintable(stateName), qPrintable(info));
        return true;
    }
    if (line.startsWith("EVT")) {
        handleEventLine(line, stateName);
        return true;
    }
    if (line.startsWith("SM")) {
        // Scan lines gather in the status without a publish of their own; the OK line publishes
        // it.
        if (line == "SMN=OK" || line == "SMS=OK" || line == "SMW=OK" || line == "SME=OK")
            m_cutter.publishStatus();
        else
            handleScanLine(line);
    }
    return false;
}

void VelaUnitReports::enterServiceModeFor(const QString& reason)
{
    // Stored before the post, so that serviceReason() already gives the new reason when the state
    // is entered.
    m_serviceReason = reason;
    m_cutter.post(ServiceMode);
}

QString VelaUnitReports::serviceReason() const
{
    return m_serviceReason;
}

QVariantList VelaUnitReports::events() const
{
    return m_events;
}

void VelaUnitReports::clearEvents()
{
    m_events.clear();
}

void VelaUnitReports::handleSensorInfo(const QString& info)
{
    // "SENSORS" itself stays in the list as the first word; it does no harm, as neither sensor
    // table holds it.
    const QStringList words = info.split(',', Qt::SkipEmptyParts);
    m_cutter.setStatus("cutterSensors", VelaReplies::sensorState(words));
    m_cutter.publishStatus();
    const QString fault = VelaReplies::sensorFault(words);
    // A fault comes first; only a report without one leads out of service mode by way of Eject.
    // PRINTERMISSINGLEFT or PRINTERMISSINGRIGHT alone is no fault here, so it does not prevent
    // that.
    if (!fault.isEmpty())
        enterServiceModeFor(QString("cutter: %1").arg(fault));
    else if (m_cutter.inState(ServiceMode))
        m_cutter.post(Eject);
}

void VelaUnitReports::handleEventLine(const QString& line, const QString& stateName)
{
    QVariantMap record;
    const VelaReplies::Reply reply = VelaReplies::event(line, record);
    if (reply == VelaReplies::Reply::Malformed)
        qCWarning(velaCutter, "VelaCutter::handleInput('%s') EVENT CORRUPT: '%s'", qPrintable(stateName),
                  qPrintable(line));
    else if (reply == VelaReplies::Reply::Error)
        qCWarning(velaCutter, "VelaCutter::handleInput('%s') EVENT ERROR: '%s'", qPrintable(stateName),
                  qPrintable(line));
    // "EVT=OK" leaves here as Other, without a log entry.
    if (reply != VelaReplies::Reply::Found)
        return;
    qCDebug(velaCutter, "VelaCutter::handleInput('%s') EVENT: '%s'", qPrintable(stateName), qPrintable(line));
    // Reading the log again brings records already held; comparing "num" keeps each of them once.
    for (const QVariant& known : qAsConst(m_events)) {
        if (known.toMap().value("num") == record.value("num"))
            return;
    }
    // Putting records in front gives newest first as long as the unit sends the oldest first.
    // VelaUnitCuts::cutsSinceBaseline() relies on that order when it reverses its cuts.
    m_events.prepend(record);
    m_cutter.setStatus("events", m_events);
    m_cutter.publishStatus();
}

void VelaUnitReports::handleScanLine(const QString& line)
{
    if (VelaReplies::scanStarts(line))
        m_cutter.setStatus("cutterScan", QString());
    m_cutter.setStatus("cutterScan", m_cutter.getStatusValue("cutterScan").toString() + VelaReplies::scanData(line));
}
