#pragma once

#include "AbstractCutter.h"
#include "VelaKnifeCalibration.h"
#include "VelaReplies.h"
#include "VelaServiceCommands.h"
#include "VelaTiming.h"
#include "VelaUnitCuts.h"
#include "VelaUnitReports.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Driver of the Vela cutter unit: a flat state machine that greets the unit, reads its identity,
// follows the printer through the sheet hand-over, locates the printed sheet, cuts it and ejects it.
// Its parts run the service commands, the lines of every state and the knife calibration.
class VelaCutter : public AbstractCutter
{
    Q_OBJECT

public:
    static constexpr int maxInFlight = 10;

    struct Timing
    {
        // "HAHN;" again until the unit answers the greeting.
        int greetingRetryMs = VelaTiming::ms(500);
        // After the clock is set and after the event log is read.
        int startUpStepMs = VelaTiming::ms(200);
        // Asking the printer again while it prints and pushes the sheet out.
        int printerPollMs = VelaTiming::ms(50);
        // Asking the printer again until the sheet can be cut off, and until it is.
        int cutPollMs = VelaTiming::ms(10);
        // From "LOAD;" and the start of the printer's feed until the sheet is fed.
        int loadMs = VelaTiming::ms(500);
        // From the feed until the cutter waits for the printer's cut.
        int pushMs = VelaTiming::ms(200);
        // From the printer's cut until the driver first asks whether the sheet is cut off.
        int cutMs = VelaTiming::ms(1000);
        // From a failed feed or edge search until the sheet is ejected.
        int errorEjectMs = VelaTiming::ms(1000);
        // From the marks found until cutting or calibrating.
        int marksMs = VelaTiming::ms(100);
        // From an incomplete EEPROM image until the unit is greeted again.
        int eepromRetryMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    explicit VelaCutter(quint32 usbId, QObject* parent = nullptr);

    // The line handler every state consults first; true when the line has been consumed.
    bool handleInput(const QString& line);

public slots:
    void serviceCommand(const QString& command) override;

protected:
    MachineStates machineStates() const override;
    void buildStateMachine() override;

private:
    // Start-up dialogue.
    void enterWaitForService();
    void enterWaitForConnection();
    void enterServiceMode();
    void enterGotConnection();
    void enterInitCutter();
    void lineInitCutter(const QString& line);
    void enterGetFirmwareVersion();
    void lineGetFirmwareVersion(const QString& line);
    void enterGetEEPROM();
    void lineGetEEPROM(const QString& line);
    void enterSetDateTime();
    void lineSetDateTime(const QString& line);
    void enterReadEvents();
    void lineReadEvents(const QString& line);
    void reportLeftoverCuts();
    void enterIdle();
    void lineIdle(const QString& line);
    void lineCommon(const QString& line);
    static void logReply(const char* state, const QString& line, bool expected);

    // Sheet hand-over from the printer.
    void enterWaitForPrint();
    void enterWaitForPushPaper();
    void enterWaitForCutPaper();
    void enterCutPaper();
    void lineCutPaper(const QString& line);
    void enterFlipPaper();
    void lineFlipPaper(const QString& line);
    void enterFeedPaper();
    void lineFeedPaper(const QString& line);
    void ejectRejected(const QString& reason, int delayMs);
    void enterEject();
    void lineEject(const QString& line);

    // Locating, cutting and calibrating.
    void enterFindPaperEdges();
    void lineFindPaperEdges(const QString& line);
    void enterFindMarks();
    void lineFindMarks(const QString& line);
    void enterCutting();
    void lineCutting(const QString& line);
    void sendQueuedCommands();
    bool firstMark(int& x, int& y);
    // The corner and the two top bars found, as the MARK reply gives them.
    void registerMarks(const VelaReplies::Marks& marks);

    void evaluateEeprom();

    friend class VelaServiceCommands;
    friend class VelaUnitReports;
    friend class VelaKnifeCalibration;

    QByteArray m_eeprom;
    QString m_firmware;
    QStringList m_commandQueue;
    int m_inFlight = 0;
    VelaServiceCommands m_serviceCommands{*this};
    VelaUnitReports m_reports{*this};
    VelaKnifeCalibration m_calibration{*this};
    // The printer has been told to cut the sheet of this hand-over off.
    bool m_paperCutOff = false;
    // What the unit cut while no driver followed it, from its event log at start-up.
    VelaUnitCuts m_unitCuts;
};
