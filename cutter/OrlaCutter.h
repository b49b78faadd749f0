#pragma once

#include "AbstractCutter.h"
#include "OrlaCalibration.h"
#include "OrlaDriftTest.h"
#include "OrlaMarkGeometry.h"
#include "VelaTiming.h"

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>

// Driver of the Orla plotter-style cutter. Its flat state machine reads the cutter's firmware,
// configuration and scale, takes each printed sheet over from the printer in 5 mm steps, finds the
// sheet's origin and the marks along its top with the mark sensor, cuts the whole path at once,
// corrected for the sheet's turn and offset, and ejects it. A sheet whose outline is described as
// "CALIBRATION" first calibrates the cutter's scale and knife offset. Coordinates are computed as
// (x, y) in cutter steps of 1/40 mm; on the wire every pair goes y first. Its parts run the
// calibration and the drift test.
class OrlaCutter : public AbstractCutter
{
    Q_OBJECT

public:
    // The driver's waits, in milliseconds.
    struct Timing
    {
        int printerPollMs = VelaTiming::ms(500);
        int handoverRetryMs = VelaTiming::ms(20);
        int paperCutMs = VelaTiming::ms(1000);
        int configSettleMs = VelaTiming::ms(200);
        int configRetryMs = VelaTiming::ms(1000);
        int markFailureMs = VelaTiming::ms(1000);
        int ejectSettleMs = VelaTiming::ms(2000);
        int ejectPushMs = VelaTiming::ms(1000);
        int knifeCutSettleMs = VelaTiming::ms(5000);
        int manualPaperMs = VelaTiming::ms(1000);
        int driftPauseMs = VelaTiming::ms(500);
    };
    static Timing& timing();

    // A failed search for the origin's x starts the origin search again at most this often.
    static constexpr int originRetries = 3;

    explicit OrlaCutter(quint32 usbId, QObject* parent = nullptr);

public slots:
    // From "Idle": take a sheet that was laid into the cutter by hand. No command leads here yet.
    void pullManuallyPlacedPaper();
    // Measures the paper's drift on the next sheet after it is cut, before it is ejected. No
    // command leads here yet.
    void requestDriftTest();

protected:
    MachineStates machineStates() const override;
    void buildStateMachine() override;

private:
    // Commands.
    void penMove(int x, int y, bool down);
    void markSearch(int x1, int y1, int x2, int y2);
    void sendCommands(const QStringList& commands);

    // Start-up.
    void enterWaitForConnection();
    void enterReadFirmware();
    void lineReadFirmware(const QString& line);
    void takeScale(const QString& line);
    void enterIdle();

    // Sheet hand-over from the printer.
    void enterInitializeCutter();
    void lineInitializeCutter(const QString& line);
    void enterWaitForPushPaper();
    void enterPushPaper();
    void enterHandoverFeed();
    void enterHandoverCut();
    void enterWaitForPaperCut();
    void enterStraightenPaper();
    void lineStraightenPaper(const QString& line);
    void enterPullManuallyPlacedPaper();
    void reportUnknownPrinterState(int state, const QString& message);

    // Origin and marks.
    void enterFindMarkOriginY();
    void lineFindMarkOriginY(const QString& line);
    void enterFindMarkOriginX();
    void lineFindMarkOriginX1(const QString& line);
    void lineFindMarkOriginX2(const QString& line);
    void enterFindMarkTop1();
    void enterFindMarkTop2();
    void enterFindMarkTop3();
    void lineFindMarkTop1(const QString& line);
    void lineFindMarkTop2(const QString& line);
    void lineFindMarkTop3(const QString& line);
    bool takeTopMark(const QString& line, int& mark);
    void searchTopMark(int x, int y);

    // Cutting and ejecting.
    void enterPrepareCutPath();
    void registerTopMarks(const OrlaMarkGeometry& geometry, double angle);
    void enterCutting();
    void lineCutting(const QString& line);
    void enterEject();
    void lineEject(const QString& line);

    void resetSheet();
    int knifeForce() const;
    QPoint knifeOffset() const;
    QPoint paperOffset() const;

    friend class OrlaCalibration;
    friend class OrlaDriftTest;

    QByteArray m_config;
    QString m_firmware;
    QStringList m_cutCommands;
    double m_feedRemaining = 0;
    int m_markTop1 = 0;
    int m_markTop2 = 0;
    int m_markTop3 = 0;
    int m_paperOffsetX = 0;
    int m_paperOffsetY = 0;
    int m_originAttempts = 0;
    int m_unknownPrinterState = -1;
    OrlaCalibration m_calibration{*this};
    OrlaDriftTest m_driftTest{*this};
};
