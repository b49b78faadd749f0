#pragma once

#include <QPoint>
#include <QStringList>
#include <QTransform>

// What the cutter needs to place one sheet's cut: the calibration of the unit, the position of the
// sheet's first registration mark and the geometry of the mark corner.
struct VelaCutSetup
{
    float sx = 1; // cutter steps per print pixel, horizontally
    float sy = 1; // and vertically
    int knifeX = 0; // knife offset in steps
    int knifeY = 0;
    int markX = 0; // first registration mark as the cutter found it, in steps
    int markY = 0;
    int noseWidth = 200; // print pixels
    int noseHeight = 60;
    int noseStrength = 6;
    QString force = "220";
    double angle = 0; // the sheet's angle in degrees, as its marks give it
};

// Builds the queue of cut commands for one sheet: the knife force, the nose cut along the top of the
// mark corner, then the cut path's optimizer commands moved by the mark and knife offsets. On a
// turned sheet the canvas origin and the nose cut turn with it about the mark; the optimizer turns
// the path's own commands.
class VelaCutCommands
{
public:
    explicit VelaCutCommands(const VelaCutSetup& setup);

    int totalX() const { return m_totalX; }
    int totalY() const { return m_totalY; }
    int markOffsetX() const { return m_markOffsetX; }
    int markOffsetY() const { return m_markOffsetY; }

    // pathCommands are "FS", "PU", "PD" and "PA" commands as the cut path optimizer gives them.
    QStringList build(const QStringList& pathCommands) const;

private:
    // A canvas vector in steps, turned by the sheet's angle.
    QPoint turned(int x, int y) const;
    QString move(int x, int y) const;
    void appendPathCommand(QStringList& queue, const QString& command) const;

    VelaCutSetup m_setup;
    QTransform m_rotation;
    int m_markOffsetX = 0;
    int m_markOffsetY = 0;
    int m_totalX = 0;
    int m_totalY = 0;
};
