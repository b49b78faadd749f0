/*
 * Places one sheet's cut in the cutter's own steps. The constructor works out one total offset
 * from the mark found, the nose's sizes, the sheet's angle and the knife offset. build() then adds
 * this offset to each move, turning the nose cut itself but taking the path commands as already
 * turned.
 */
#include "VelaCutCommands.h"

#include <cmath>

VelaCutCommands::VelaCutCommands(const VelaCutSetup& setup)
    : m_setup(setup)
{
    m_rotation.rotate(setup.angle);
    const float sx = setup.sx;
    const float sy = setup.sy;
    // With 3.5 steps per pixel, mark (1000, 400) and the default nose, the corner is (300, 190).
    // Half the nose strength, 10.5 steps, shifts this to (310, 179) after cutting off the
    // fractions. Unturned, with knife (12, -8), the totals are (322, 171).
    const int cornerX = int(setup.markX - setup.noseWidth * sx);
    const int cornerY = int(setup.markY - setup.noseHeight * sy);
    const int unturnedX = int(setup.noseStrength * sx * 0.5f + cornerX);
    const int unturnedY = int(cornerY - setup.noseStrength * sy * 0.5f);
    // The cutter found the mark where it is; the canvas origin lies the mark's distance away from
    // it on the turned sheet.
    const QPoint markToOrigin = turned(unturnedX - setup.markX, unturnedY - setup.markY);
    m_markOffsetX = setup.markX + markToOrigin.x();
    m_markOffsetY = setup.markY + markToOrigin.y();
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

QPoint VelaCutCommands::turned(int x, int y) const
{
    const QPointF turned = m_rotation.map(QPointF(x, y));
    return QPoint(int(std::lround(turned.x())), int(std::lround(turned.y())));
}

QString VelaCutCommands::move(int x, int y) const
{
    const QPoint step = turned(x, y);
    return QString("MV%1,%2").arg(step.x() + m_totalX).arg(step.y() + m_totalY);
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
    // With totals (322, 171), "PD100,200" gives "PD" and then "MV522,271", while "PA" gives the
    // move alone. Missing or unreadable numbers count as 0.
    const QStringList parts = command.mid(2).split(',');
    const int first = parts.value(0).toInt();
    const int second = parts.value(1).toInt();
    queue << QString("MV%1,%2").arg(second + m_totalX).arg(first + m_totalY);
}
