/*
 * Keeps the queue's status as a map of named values and tells the caller whether a call changed
 * it. setState() and setSheetFault() compare before they store; setFailure() stores without
 * comparing. machineState() stands apart: it derives a state text from its arguments and leaves
 * the map alone.
 */
#include "VelaQueueStatus.h"

bool VelaQueueStatus::setState(const QString& state, const VelaSheetLedger::Copy& copy)
{
    // Working on a copy lets the four values be compared with the old ones at once, and carries
    // the failure and sheet fault over.
    QVariantMap map = m_map;
    map.insert(QStringLiteral("queueState"), state);
    map.insert(QStringLiteral("queueOrder"), copy.order);
    map.insert(QStringLiteral("queueCopy"), copy.index + 1);
    map.insert(QStringLiteral("queueCopies"), copy.copies);
    if (map == m_map)
        return false;
    m_map = map;
    return true;
}

void VelaQueueStatus::setFailure(const QString& failure)
{
    m_map.insert(QStringLiteral("queueFailure"), failure);
}

bool VelaQueueStatus::setSheetFault(const QString& reason)
{
    const QString text = reason.isNull() ? QStringLiteral("") : reason;
    const auto current = m_map.constFind(QStringLiteral("queueSheetFault"));
    // The first call stores even an empty reason and returns true, as the key is not there yet.
    if (current != m_map.constEnd() && current->toString() == text)
        return false;
    m_map.insert(QStringLiteral("queueSheetFault"), text);
    return true;
}

QVariantMap VelaQueueStatus::map() const
{
    return m_map;
}

QString VelaQueueStatus::machineState(const QList<VelaSheetLedger::Sheet>& sheets, bool cutterAway,
                                      const QString& cutterState)
{
    if (sheets.isEmpty())
        return QStringLiteral("idle");
    using State = VelaSheetLedger::SheetState;
    const State newest = sheets.constLast().state;
    if (newest == State::TakenOver || newest == State::Held)
        return QStringLiteral("cutting");
    // cutterAway shows only for a single sheet: with two, the newest still printing, the answer is
    // "printing and cutting".
    if (sheets.size() == 1 && cutterAway)
        return QStringLiteral("waiting for cutter: %1").arg(cutterState);
    if (sheets.size() > 1)
        return QStringLiteral("printing and cutting");
    return QStringLiteral("printing");
}
