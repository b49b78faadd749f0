#include "SimMoments.h"

SimMoments::SimMoments(const QStringList& names)
    : m_names(names)
{
}

bool SimMoments::arm(const QStringList& arguments, QString& error)
{
    if (arguments.size() < 2 || !m_names.contains(arguments.first())) {
        error = QStringLiteral("expected 'at <moment> <command>', the moment one of %1").arg(names());
        return false;
    }
    m_armed.append(qMakePair(arguments.first(), arguments.mid(1)));
    return true;
}

QList<QStringList> SimMoments::take(const QString& moment)
{
    QList<QStringList> commands;
    for (int i = 0; i < m_armed.size();) {
        if (m_armed.at(i).first == moment) {
            commands.append(m_armed.takeAt(i).second);
        } else {
            ++i;
        }
    }
    return commands;
}

void SimMoments::clear()
{
    m_armed.clear();
}

QString SimMoments::names() const
{
    return m_names.join(QLatin1Char('|'));
}
