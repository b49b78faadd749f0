#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The Orla cutter's commands on the wire. Coordinates are given as (x, y) in cutter steps of
// 1/40 mm; on the wire every pair goes y first. Each command carries its own ";".
class OrlaCommands
{
public:
    // "PU" (knife up) or "PD" (knife down) to y, x.
    static QString penMove(int x, int y, bool down);
    // The mark sensor looks from (x1, y1) to (x2, y2); sensorParameter is the configuration's.
    static QString markSearch(int x1, int y1, int x2, int y2, int sensorParameter);
    // The knife's force, as two commands.
    static QStringList setForce(int force);
    static QString setSpeed(int speed);
    // The scale of both axes, height first on the wire.
    static QString setScale(int width, int height);
    // Reading the whole configuration, word by word, and writing image back the same way.
    static QStringList readConfig();
    static QStringList writeConfig(const QByteArray& image);
    // The exit rollers push the sheet on.
    static QString pushOut(int amount);
};
