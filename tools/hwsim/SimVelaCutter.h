#pragma once

#include "SimDragKnife.h"
#include "SimLineDevice.h"
#include "SimMoments.h"
#include "SimSheetPlacement.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRandomGenerator>

class SimPaperPath;

// The Vela cutter unit: a line protocol of ";"-terminated commands, a sheet taken over from the
// printer's paper path, an optical sensor that finds the printed marks and a drag knife. Its
// sensor reports positions in its own frame, which lies the true knife offset away from the
// knife's; a host that adds the measured offset to the sensor's readings cuts where it means to.
class SimVelaCutter : public SimLineDevice
{
    Q_OBJECT

public:
    struct Settings
    {
        QString outputDir;
        quint32 seed = 1;
        // Added to the true knife offset in the EEPROM image, as after a badly serviced knife.
        QPoint eepromKnifeError;
        // At most 11 characters: the EEPROM's 12 bytes for it begin with a blank.
        QString serial = QStringLiteral("VS-4711-C");
    };

    static constexpr double stepsPerPixel = 12.0;
    static constexpr int trueKnifeX = -150;
    static constexpr int trueKnifeY = 84;

    SimVelaCutter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                  SimPaperPath* paperPath, QObject* parent = nullptr);

    QStringList controlHelp() const override;
    static QStringList commandHelp();

protected:
    void execute(const QString& command) override;
    bool controlDevice(const QStringList& arguments, QStringList& output, QString& error) override;
    void clearFaults() override;

private:
    struct Event
    {
        int number;
        int type;
        QDateTime time;
        QString parameter;
    };
    struct Sheet
    {
        bool present = false;
        bool flipped = false;
        bool fed = false;
        bool calibrated = false;
        bool cutStarted = false;
        bool cutOut = false;
        int number = 0;
        int printerSheet = 0;
        QImage printed;
        SimSheetPlacement placement;
        int commands = 0;
        bool marksFound = false;
        // The angle a host computes from the mark reply.
        double markAngle = 0;
    };

    bool executeMotion(const QString& command);
    bool executeSheetCommand(const QString& command);
    void reach(const QString& moment);
    void checkCutOut();
    void takeSheet(const QImage& sheet, int printerSheet);

    void sendEeprom();
    void setClock(const QString& text);
    void sendEvents(int count);
    void addEvent(int type, const QString& parameter);
    void feed();
    void findEdges();
    void findMarks();
    void calibrate();
    void scan(const QString& direction);
    void eject();
    void finishSheet();
    void dropSheet(const QString& why);
    QImage sheetAsHeld() const;
    QPoint sensorReading(const QPointF& canvas) const;

    SimSheetPlacement nextPlacement();
    bool controlFault(const QStringList& arguments, QString& error);
    bool controlPlacement(const QStringList& arguments, QString& error);

    Settings m_settings;
    QRandomGenerator m_random;
    SimDragKnife m_knife;
    Sheet m_sheet;
    bool m_loading = false;
    int m_sheets = 0;
    QList<Event> m_events;
    int m_nextEvent = 1;
    qint64 m_clockOffset = 0;
    int m_paperSize = 0;
    SimMoments m_moments;
    bool m_lidOpen = false;
    bool m_powerFailed = false;
    bool m_printerMissing = false;
    bool m_failMarks = false;
    bool m_failFeed = false;
    bool m_failEdges = false;
    bool m_placementFixed = false;
    QPointF m_fixedShiftMillimetres;
    double m_fixedAngleDegrees = 0;
};
