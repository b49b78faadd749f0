#include "VelaCutCommands.h"

VelaCutCommands::VelaCutCommands(const VelaCutSetup& setup) : m_setup(setup)
{
    const float sx = setup.sx;
    const float sy = setup.sy;
    const int cornerX = int(setup.markX - setup.noseWidth * sx);
    const int cornerY = int(setup.markY - setup.noseHeight * sy);
    m_markOffsetX = int(setup.noseStrength * sx * 0.5f + cornerX);
    m_markOffsetY = int(cornerY - setup.noseStrength * sy * 0.5f);
    m_totalX = setup.knifeX + m_markOffsetX;
    m_totalY = m_markOffsetY + setup.knifeY;
}

QStringList VelaCutCommands::build(const QStringList& pathCommands) const
{
    const float sx = m_setup.sx;
    const float sy = m_setup.sy;
    QStringList queue;
    queue << QString("PWM=%1;").arg(m_setup.force);
    queue << "PU";
    queue << move(int(sx * 1000), int(sy * 8));
    queue << "PD";
    queue << move(int(m_setup.noseWidth * sx), int(sy * 8));
    queue << move(int(m_setup.noseWidth * sx), int(m_setup.noseHeight * sy));
    queue << "PU";
    for (const QString& command : pathCommands)
        appendPathCommand(queue, command);
    queue << "PU";
    return queue;
}

QString VelaCutCommands::move(int x, int y) const
{
    return QString("MV%1,%2").arg(x + m_totalX).arg(y + m_totalY);
}

// The optimizer writes the canvas y first; the cutter takes x first.
void VelaCutCommands::appendPathCommand(QStringList& queue, const QString& command) const
{
    if (command.startsWith("FS")) {
        queue << QString("PWM=%1").arg(command.mid(2));
        return;
    }
    if (command.startsWith("PU"))
        queue << "PU";
    else if (command.startsWith("PD"))
        queue << "PD";
    const QStringList parts = command.mid(2).split(',');
    const int first = parts.value(0).toInt();
    const int second = parts.value(1).toInt();
    queue << QString("MV%1,%2").arg(second + m_totalX).arg(first + m_totalY);
}
