/*
 * Builds the command texts without sending them or keeping state. The swap from x, y to y, x
 * happens here, so callers must not swap as well.
 */
#include "OrlaCommands.h"

#include "OrlaConfigImage.h"

QString OrlaCommands::penMove(int x, int y, bool down)
{
    // The move to x 7000, y 1400 with the knife up becomes "PU1400,7000;".
    return QStringLiteral("%1%2,%3;").arg(down ? QStringLiteral("PD") : QStringLiteral("PU")).arg(y).arg(x);
}

QString OrlaCommands::markSearch(int x1, int y1, int x2, int y2, int sensorParameter)
{
    return QStringLiteral("MK%1,%2,%3,%4,%5;").arg(y1).arg(x1).arg(y2).arg(x2).arg(sensorParameter);
}

QStringList OrlaCommands::setForce(int force)
{
    return {QStringLiteral("FS%1;").arg(force), QStringLiteral("VF%1;").arg(force)};
}

QString OrlaCommands::setSpeed(int speed)
{
    return QStringLiteral("VS%1;").arg(speed);
}

QString OrlaCommands::setScale(int width, int height)
{
    return QStringLiteral("CMD:20,%1,%2;").arg(height).arg(width);
}

QStringList OrlaCommands::readConfig()
{
    QStringList commands;
    // Offsets 0 to 14 in steps of 2 make eight commands; their order matters, because the reader
    // appends the words as they arrive.
    for (int offset = 0; offset < OrlaConfigImage::imageSize; offset += 2)
        commands << QStringLiteral("CMD:11,%1;").arg(offset);
    return commands;
}

QStringList OrlaCommands::writeConfig(const QByteArray& image)
{
    QStringList commands;
    // Words go out unsigned: a knife offset of -3 is written as 65533.
    for (int offset = 0; offset < OrlaConfigImage::imageSize; offset += 2)
        commands << QStringLiteral("CMD:12,%1,%2;").arg(offset).arg(OrlaConfigImage::wordAt(image, offset));
    return commands;
}

QString OrlaCommands::pushOut(int amount)
{
    return QStringLiteral("CMD:18,%1;").arg(amount);
}
