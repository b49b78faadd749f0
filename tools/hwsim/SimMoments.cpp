/*
 * Holds commands until a named moment has come round a given number of times. Arming adds an
 * entry, and each take for its moment counts it down. Entries that reach zero are removed and
 * their commands returned in the order armed, for the caller to run.
 */
#include "SimMoments.h"

SimMoments::SimMoments(const QStringList& names)
    : m_names(names)
{
}

bool SimMoments::arm(const QStringList& arguments, QString& error)
{
    const QString moment = arguments.value(0).section(QLatin1Char(':'), 0, 0);
    const QString count = arguments.value(0).section(QLatin1Char(':'), 1);
    bool countOk = true;
    // "name" alone fires the first time, "name:3" the third.
    const int remaining = count.isEmpty() ? 1 : count.toInt(&countOk);
    if (arguments.size() < 2 || !m_names.contains(moment) || !countOk || remaining < 1) {
        error = QStringLiteral("expected 'at <moment>[:n] <command>', the moment one of %1").arg(names());
        return false;
    }
    m_armed.append(Armed{moment, remaining, arguments.mid(1)});
    return true;
}

QList<QStringList> SimMoments::take(const QString& moment)
{
    QList<QStringList> commands;
    for (int i = 0; i < m_armed.size();) {
        Armed& armed = m_armed[i];
        // The name is tested first, so other moments' counts stay as they are. Removing an entry
        // moves the next one to i, so i advances only when nothing was taken.
        if (armed.moment == moment && --armed.remaining == 0) {
            commands.append(m_armed.takeAt(i).command);
        } else {
            ++i;
        }
    }
    return commands;
}

bool SimMoments::isArmed(const QString& moment) const
{
    for (const Armed& armed : m_armed) {
        if (armed.moment == moment)
            return true;
    }
    return false;
}

void SimMoments::clear()
{
    m_armed.clear();
}

QString SimMoments::names() const
{
    return m_names.join(QLatin1Char('|'));
}

void SimMoments::mark()
{
    ++m_marks;
}

int SimMoments::marks() const
{
    return m_marks;
}
