#pragma once

#include "SimDragKnife.h"
#include "SimLineDevice.h"
#include "SimPaperPath.h"
#include "SimSheetPlacement.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRandomGenerator>

// The Orla plotter-style cutter behind the printer. It reads ";"-terminated commands; every
// coordinate pair on its wire is y first, then x, in steps of 1/40 mm. What the commands do here:
//
// - Pen: the knife holder sits on a carriage that moves along x between a stop at x = 0 and
//   x = 8000 steps (a move beyond ends at the stop); y turns the pinch rollers, which move a held
//   sheet under the carriage, so positions are taken relative to the sheet. "PU" y,x / "PD" y,x /
//   "PA" y,x move to a point with the knife up, down or as it is (more pairs: one after the other;
//   none: only lift or lower). The blade trails the holder like any drag knife.
// - Coordinates: a commanded point lies at origin + scale * point. "PG" (page) makes the pen's
//   present position the origin (0,0); nothing moves. "IN" (initialise) lifts the knife and resets
//   the mark sensor; origin, scale, speed and force stay. "VS" speed and "FS", "VF" force are kept.
// - Scale: each axis moves (1 + its error) * (1 + (s - 1000) / 40000) of a true step per commanded
//   step, s being its scale setting; "CMD:20," h "," w sets it (y first), "CMD:19" answers
//   "XP:" h ",SX:" w. It starts at 1000,1000.
// - "MK" y1,x1,y2,x2,t (mark search): lifts the knife, goes to (x1,y1) and drives along the straight
//   line to (x2,y2) while the sensor looks at the sheet. The sensor sits beside the knife: with the
//   pen at p it sees the spot the knife is over at p - knife offset (the true one, which need not
//   be the one in the configuration). It stops where it first sees something darker than grey t
//   (a printed mark, or a cut the knife has made) and answers "MROK" y "," x with the pen's
//   position there, in commanded coordinates; otherwise it answers "MRFAIL" at the line's end.
// - The sheet: while the printer feeds, the cutter's rollers pull on the sheet's leading edge (y
//   moves); when the printer cuts a sheet that the cutter has pulled in by 10 mm or more, it lies
//   loose on the cutter's table, the canvas's top edge (the marks) first; otherwise it falls out.
// - "CMD:3" lowers the pinch rollers onto a loose sheet: it is held from then on, its top edge 20
//   print pixels past the sensor, its left edge such that the sensor at the carriage stop sees
//   x = 100, give or take the placement (up to 2 mm and 1 degree, from the seed). A held sheet
//   stays as it is.
// - "CMD:13" answers "GP" once the commands before it are done: at once, the moves take no time.
// - "CMD:18," n runs the exit rollers: a held sheet that the pen has passed completely (its far
//   edge behind the pen) drops into the tray; its cut picture and report are written then.
// - "CMD:5" answers "FW" and the firmware text. "CMD:11," n answers "EEP" and the 16-bit word at
//   byte n of the 16-byte configuration (serial at 2-5, sensor threshold at 7, force / 4 at 9,
//   knife offset x and y at 12-15); "CMD:12," n "," w writes that word. Other commands are ignored.
class SimOrlaCutter : public SimLineDevice
{
    Q_OBJECT

public:
    struct Settings
    {
        QString outputDir;
        quint32 seed = 1;
        // Added to the true knife offset in the configuration, as after a badly serviced knife.
        QPoint configKnifeError;
        // How much too far each axis moves, in percent.
        QPointF scaleErrorPercent;
    };

    static constexpr double stepsPerPixel = 40 * 25.4 / 300;
    static constexpr int trueKnifeX = -692;
    static constexpr int trueKnifeY = 308;

    SimOrlaCutter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                  SimPaperPath* paperPath, QObject* parent = nullptr);

    QStringList controlHelp() const override;
    static QStringList commandHelp();

protected:
    void execute(const QString& command) override;
    bool takesCommands() const override;
    bool controlDevice(const QStringList& arguments, QStringList& output, QString& error) override;
    void clearFaults() override;

private:
    struct Sheet
    {
        bool present = false;
        bool held = false;
        bool calibration = false;
        int number = 0;
        QImage printed;
        SimSheetPlacement placement;
        QVector<SimDragKnife::Stroke> strokes;
        int commands = 0;
    };

    void executeNumbered(const QString& command);
    void executeMotion(const QString& mnemonic, const QString& arguments);
    QPointF gain() const;
    QPointF toPhysical(const QPointF& commanded) const;
    QPointF toCommanded(const QPointF& physical) const;
    void moveTo(const QPointF& physical);
    void searchMark(const QString& arguments);

    void takeSheet(const QImage& sheet);
    void gripSheet();
    void releaseSheet();
    void finishSheet(const QString& how);
    void dropSheet(const QString& why);
    void writeConfigKnife();

    bool controlFault(const QStringList& arguments, QString& error);
    bool controlPlacement(const QStringList& arguments, QString& error);
    QString stateLine() const;

    Settings m_settings;
    SimPaperPath* m_paperPath;
    QRandomGenerator m_random;
    SimDragKnife m_knife;
    QPointF m_origin;
    QPoint m_scale{1000, 1000};
    QByteArray m_config;
    Sheet m_sheet;
    int m_sheets = 0;
    double m_pulledDuringFeed = 0;
    bool m_fixedPlacement = false;
    QPointF m_placementShift;
    double m_placementAngle = 0;
    bool m_lidOpen = false;
    bool m_faint = false;
    bool m_failNextSearch = false;
};
