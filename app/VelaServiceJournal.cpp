/*
 * Turns the API's fault keys and the queue's signals into records of the system log. The fault
 * keys arrive as the complete current list, so the news is found by comparing them with the faults
 * and the waiting copy remembered from the call before. The slots for sheets, copies and orders
 * write one record per call and keep no state.
 */
#include "VelaServiceJournal.h"

#include "VelaFaults.h"
#include "VelaSystemLog.h"

#include <QVariantList>

namespace {

VelaSystemLog::Priority priorityOf(VelaFaults::Severity severity)
{
    switch (severity) {
    case VelaFaults::Severity::Error:
        return VelaSystemLog::Error;
    case VelaFaults::Severity::Warning:
        return VelaSystemLog::Warning;
    case VelaFaults::Severity::Notice:
        break;
    }
    // Reached by Notice, and by a value outside the enumeration.
    return VelaSystemLog::Notice;
}

QString copyText(const QString& order, int copy, int copies)
{
    return QStringLiteral("Order %1 copy %2 of %3").arg(order).arg(copy).arg(copies);
}

} // namespace

VelaServiceJournal::VelaServiceJournal(QObject* parent)
    : QObject(parent)
{
}

void VelaServiceJournal::faultsChanged(const QVariantMap& faults)
{
    QStringList now;
    for (const QVariant& fault : faults.value("faults").toList())
        now << fault.toMap().value("fault").toString();
    const QString order = faults.value("faultOrder").toString();
    const int copy = faults.value("faultCopy").toInt();
    // Starts with a space because it follows the full stop after the remedy; it is empty when no
    // order waits, and the message then ends at that stop.
    const QString waiting = order.isEmpty()
        ? QString()
        : QStringLiteral(" %1 waits.").arg(copyText(order, copy, faults.value("faultCopies").toInt()));
    // A copy that comes to wait for a fault already told is told with the gravest one.
    const bool newWaiting = !order.isEmpty() && (order != m_waitingOrder || copy != m_waitingCopy);
    for (const QString& id : qAsConst(now)) {
        // If faults A and B are both known and the waiting copy changes from 2 to 3, A is written
        // again as the first in the list and B is skipped. With the same copy still waiting, both
        // are skipped.
        if (m_faults.contains(id) && !(newWaiting && id == now.first()))
            continue;
        const VelaFaults::Fault fault = VelaFaults::find(id);
        // The four texts are filled in by one arg() call, so a percent sign inside one of them is
        // not taken for a place marker.
        VelaSystemLog::write({priorityOf(fault.severity),
                              QStringLiteral("Fault %1: %2. %3.%4").arg(id, fault.text, fault.remedy, waiting), order,
                              copy, id});
    }
    // A cleared fault is written without order and copy, so its record carries the fault field
    // alone.
    for (const QString& id : qAsConst(m_faults)) {
        if (!now.contains(id))
            VelaSystemLog::write({VelaSystemLog::Info, QStringLiteral("Fault %1 cleared").arg(id), QString(), 0, id});
    }
    // Stored only now, since both loops need the earlier values. A call without a waiting order
    // empties m_waitingOrder, so the same copy counts as new when it waits again.
    m_faults = now;
    m_waitingOrder = order;
    m_waitingCopy = copy;
}

void VelaServiceJournal::sheetLost(const QString& order, int copy, int copies, const QString& reason)
{
    VelaSystemLog::write(
        {VelaSystemLog::Warning,
         QStringLiteral("%1: its sheet is lost (%2) and printed again").arg(copyText(order, copy, copies), reason),
         order, copy, QString()});
}

void VelaServiceJournal::copyFailed(const QString& order, int copy, int copies, const QString& reason)
{
    VelaSystemLog::write({VelaSystemLog::Error,
                          QStringLiteral("%1 failed: %2").arg(copyText(order, copy, copies), reason), order, copy,
                          QString()});
}

void VelaServiceJournal::orderFinished(const QString& order, int copies, int made, int failed, bool cancelled)
{
    QString text = QStringLiteral("Order %1 %2: %3 of %4 copies made")
                       .arg(order, cancelled ? QStringLiteral("cancelled") : QStringLiteral("finished"))
                       .arg(made)
                       .arg(copies);
    if (failed > 0)
        text += QStringLiteral(", %1 failed").arg(failed);
    // Cancelling outranks failures: a cancelled order with 2 failed copies is a Notice, a finished
    // one with 2 failed copies a Warning.
    const VelaSystemLog::Priority priority = cancelled ? VelaSystemLog::Notice
        : failed > 0                                   ? VelaSystemLog::Warning
                                                       : VelaSystemLog::Info;
    VelaSystemLog::write({priority, text, order, 0, QString()});
}
