/*
 * Takes a sheet from the printer through the cutter as a chain of machine states: reading the
 * configuration, hand-over, finding the origin and the three top marks, cutting and ejecting. An
 * enter method sends commands, and the line method beside it waits for the reply and posts the
 * next state; the hand-over states poll the printer with delayed posts instead. The states pass
 * their results on in members, above all the configuration image, the mark positions and the cut
 * commands. The configuration must be read before any search or cut, since both take parameters
 * from it.
 */
#include "OrlaCutter.h"

#include "OrlaCommands.h"
#include "OrlaConfigImage.h"
#include "OrlaCutterStates.h"
#include "OrlaMarkGeometry.h"
#include "OrlaReplies.h"
#include "VelaCutterLog.h"
#include "VelaMarkFit.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"

#include <QThread>

using namespace OrlaCutterStates;

namespace {

VelaSettings* settings()
{
    return VelaSettings::instance();
}

// Built from the settings and print width of the moment, so these must not change between the
// search for a sheet's marks and their evaluation.
OrlaMarkGeometry markGeometry()
{
    VelaSettings* s = settings();
    return OrlaMarkGeometry(
        {s->stickerNoseWidth(), s->stickerNoseHeight(), s->stickerNoseStrength(), s->stickerNoseTopWidth()},
        VelaPrinter::printSize().width());
}

} // namespace

// One record is shared by all cutters of the process, and the reference lets a caller change the
// delays.
OrlaCutter::Timing& OrlaCutter::timing()
{
    static Timing record;
    return record;
}

OrlaCutter::OrlaCutter(quint32 usbId, QObject* parent)
    : AbstractCutter(usbId, parent)
{
}

AbstractCutter::MachineStates OrlaCutter::machineStates() const
{
    // Service commands and the service switch reach the base class only: this cutter has none.
    MachineStates states;
    states.connected = ReadFirmware;
    states.disconnected = WaitForConnection;
    states.printing = InitializeCutter;
    states.eject = Eject;
    states.idle = Idle;
    states.away = {WaitForConnection};
    states.handOverGivenUp = QStringLiteral("OrlaCutter: hand-over given up: %1");
    return states;
}

void OrlaCutter::buildStateMachine()
{
    addState(WaitForConnection, &OrlaCutter::enterWaitForConnection);
    addState(ReadFirmware, &OrlaCutter::enterReadFirmware, &OrlaCutter::lineReadFirmware);
    addState(Idle, &OrlaCutter::enterIdle);
    addState(InitializeCutter, &OrlaCutter::enterInitializeCutter, &OrlaCutter::lineInitializeCutter);
    addState(PullManuallyPlacedPaper, &OrlaCutter::enterPullManuallyPlacedPaper);
    addState(WaitForPushPaper, &OrlaCutter::enterWaitForPushPaper);
    addState(PushPaper, &OrlaCutter::enterPushPaper);
    addState(HandoverFeed, &OrlaCutter::enterHandoverFeed);
    addState(HandoverCut, &OrlaCutter::enterHandoverCut);
    addState(WaitForPaperCut, &OrlaCutter::enterWaitForPaperCut);
    addState(Eject, &OrlaCutter::enterEject, &OrlaCutter::lineEject);
    addState(StraightenPaper, &OrlaCutter::enterStraightenPaper, &OrlaCutter::lineStraightenPaper);
    addState(FindMarkOriginY, &OrlaCutter::enterFindMarkOriginY, &OrlaCutter::lineFindMarkOriginY);
    // X1 and X2 share the entry action: the same search runs twice, and the position found by the
    // second one is used.
    addState(FindMarkOriginX1, &OrlaCutter::enterFindMarkOriginX, &OrlaCutter::lineFindMarkOriginX1);
    addState(FindMarkOriginX2, &OrlaCutter::enterFindMarkOriginX, &OrlaCutter::lineFindMarkOriginX2);
    addState(FindMarkTop1, &OrlaCutter::enterFindMarkTop1, &OrlaCutter::lineFindMarkTop1);
    addState(FindMarkTop2, &OrlaCutter::enterFindMarkTop2, &OrlaCutter::lineFindMarkTop2);
    addState(FindMarkTop3, &OrlaCutter::enterFindMarkTop3, &OrlaCutter::lineFindMarkTop3);
    addState(PrepareCutPath, &OrlaCutter::enterPrepareCutPath);
    addState(Cutting, &OrlaCutter::enterCutting, &OrlaCutter::lineCutting);
    addState(DriftTest, &m_driftTest, &OrlaDriftTest::enterShake, &OrlaDriftTest::lineShake);
    addState(DriftTestFindMarkY, &m_driftTest, &OrlaDriftTest::enterFindMarkY, &OrlaDriftTest::lineFindMarkY);
    addState(DriftTestFindMarkX, &m_driftTest, &OrlaDriftTest::enterFindMarkX, &OrlaDriftTest::lineFindMarkX);
    addState(ScaleCalibration, &m_calibration, &OrlaCalibration::enterScale, &OrlaCalibration::lineScale);
    addState(KnifeCalibration, &m_calibration, &OrlaCalibration::enterKnife, &OrlaCalibration::lineKnife);
    addState(KnifeCalibrationSeek, &m_calibration, &OrlaCalibration::enterKnifeSeek, &OrlaCalibration::lineKnifeSeek);

    // The table comes after the states, because KVStateMachine refuses a row that names a state it
    // does not have yet.
    addTransitions(transitions);
    setInitialState(WaitForConnection);
}

void OrlaCutter::pullManuallyPlacedPaper()
{
    post(PullManuallyPlacedPaper);
}

void OrlaCutter::requestDriftTest()
{
    // The request is only noted here; lineCutting looks at it once a sheet has been cut.
    m_driftTest.request();
}

int OrlaCutter::knifeForce() const
{
    // Read from the image at each call, so it is 0 while the configuration is empty.
    return OrlaConfigImage::force(m_config);
}

// ---- commands -----------------------------------------------------------------------------------

void OrlaCutter::penMove(int x, int y, bool down)
{
    sendCommand(OrlaCommands::penMove(x, y, down));
}

void OrlaCutter::markSearch(int x1, int y1, int x2, int y2)
{
    // The sensor parameter comes from the configuration too and would be 0 before it has been
    // read.
    sendCommand(OrlaCommands::markSearch(x1, y1, x2, y2, OrlaConfigImage::sensorParameter(m_config)));
}

void OrlaCutter::sendCommands(const QStringList& commands)
{
    for (const QString& command : commands)
        sendCommand(command);
}

QPoint OrlaCutter::knifeOffset() const
{
    return QPoint(OrlaConfigImage::knifeX(m_config), OrlaConfigImage::knifeY(m_config));
}

QPoint OrlaCutter::paperOffset() const
{
    return QPoint(m_paperOffsetX, m_paperOffsetY);
}

// ---- start-up -----------------------------------------------------------------------------------

void OrlaCutter::resetSheet()
{
    // Runs when the cutter goes idle and when it waits for a connection, so that nothing measured
    // on one sheet reaches the next. The paper offset is left alone, as enterPrepareCutPath sets
    // it anew for each sheet.
    m_feedRemaining = 0;
    m_markTop1 = m_markTop2 = m_markTop3 = 0;
    m_driftTest.resetDrift();
    m_calibration.reset();
    m_originAttempts = 0;
    // Stands for no state reported yet, so the next unknown one is logged as a warning.
    m_unknownPrinterState = -1;
}

void OrlaCutter::enterWaitForConnection()
{
    loseSheet("cutter: WaitForConnection");
    m_firmware.clear();
    m_config.clear();
    resetSheet();
    m_driftTest.reset();
}

void OrlaCutter::enterReadFirmware()
{
    sendCommand("IN;");
    sendCommand("CMD:5;");
    // The image must be empty before the first word is asked for: lineReadFirmware appends the
    // words in the order they arrive and ignores further ones once 16 bytes are there.
    m_config.clear();
    sendCommands(OrlaCommands::readConfig());
    sendCommand("CMD:19;");
    awaitReply();
}

void OrlaCutter::lineReadFirmware(const QString& line)
{
    if (line.startsWith("FW")) {
        m_firmware = OrlaReplies::firmware(line);
        qCDebug(velaCutter, "CutterFirmware: %s", qPrintable(m_firmware));
        setStatus("cutterFirmware", m_firmware);
        publishStatus();
    } else if (line.startsWith("XP")) {
        takeScale(line);
        qCDebug(velaCutter, "KNIFE OLD: %d %d", knifeOffset().x(), knifeOffset().y());
        publishStatus();
    } else if (line.startsWith("EEP")) {
        if (OrlaConfigImage::isComplete(m_config))
            return;
        quint16 word = 0;
        if (!OrlaReplies::configWord(line, word)) {
            // The knife offset and force come from these words: read them all again.
            qCWarning(velaCutter, "OrlaCutter::stateReadFirmware() configuration word '%s' is no number, reading again",
                      qPrintable(line));
            // WaitForConnection drops the words read so far. Skipping just the bad one would shift
            // all later words to wrong offsets.
            postDelayed(WaitForConnection, timing().configRetryMs);
            return;
        }
        // Each line adds two bytes, so the eighth word completes the 16 bytes and the steps below
        // run once per reading.
        OrlaConfigImage::appendWord(m_config, word);
        if (!OrlaConfigImage::isComplete(m_config))
            return;
        const QString hex = QString::fromLatin1(m_config.toHex());
        qCDebug(velaCutter, "CutterEEPROM:   %s", qPrintable(hex));
        setStatus("cutterEEPROM", hex);
        setStatus("cutterSerial", OrlaConfigImage::serial(m_config));
        setStatus("cutterForce", knifeForce());
        // A sheet left in the cutter by an earlier run or a lost link goes out before the first sheet.
        postDelayed(Eject, timing().configSettleMs);
    }
}

void OrlaCutter::takeScale(const QString& line)
{
    // The status keeps both numbers as one text with a comma between them; OrlaCalibration splits
    // it again, width first.
    const QString scale = OrlaReplies::scale(line);
    setStatus("cutterScale", scale);
    qCDebug(velaCutter, "cutterScale %d,%d", scale.section(QLatin1Char(','), 0, 0).toInt(),
            scale.section(QLatin1Char(','), 1).toInt());
}

void OrlaCutter::enterIdle()
{
    // The counts, marks and drift of the old sheet are cleared before the next one can be started
    // below.
    resetSheet();
    endHandOver();
    emit cutterIsIdle();
    // The next sheet may have begun while this one was cut.
    if (sheetAnnounced())
        post(InitializeCutter);
    else
        watchIdlePrinter();
}

// ---- sheet hand-over from the printer -----------------------------------------------------------

void OrlaCutter::enterInitializeCutter()
{
    qCDebug(velaCutter, "InitializeCutter...");
    sendCommand(OrlaCommands::setSpeed(settings()->stickerCutterSpeed()));
    sendCommands(OrlaCommands::setForce(knifeForce()));
    // The knife travels raised to x -8000 and then to x 7000, which is -200 mm and 175 mm at 40
    // steps per millimetre.
    penMove(-8000, 0, false);
    sendCommand("PG;");
    penMove(7000, 0, false);
    sendCommand("PG;");
    // CMD:13 goes last, and the GP line that follows it moves the machine on. StraightenPaper,
    // Cutting and Eject end the same way.
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineInitializeCutter(const QString& line)
{
    if (line.startsWith("GP"))
        postDelayed(WaitForPushPaper, 0);
}

// A printer state the hand-over cannot go on with is polled again; it is worth a warning when it
// first shows, not at every poll.
void OrlaCutter::reportUnknownPrinterState(int state, const QString& message)
{
    if (state != m_unknownPrinterState)
        qCWarning(velaCutter, "%s", qPrintable(message));
    else
        qCDebug(velaCutterPoll, "%s", qPrintable(message));
    // Polls that give 7, 7, 9 warn at the first 7 and at the 9. The callers put the value back to
    // -1 at a state they can use, so a 7 after that warns again.
    m_unknownPrinterState = state;
}

void OrlaCutter::enterWaitForPushPaper()
{
    // The state posts itself again for every poll until the printer feeds, so this call is
    // repeated with each poll, not made once per sheet.
    beginHandOver();
    const VelaPaperState state = getPrinterState();
    if (handOverFailed(state))
        return;
    // Come for a sheet the printer was said to print, which is no longer there.
    if (nothingToTakeOver(state)) {
        post(Idle);
        return;
    }
    switch (state) {
    case VelaPaperState::Busy:
        qCDebug(velaCutterPoll, "Still busy...");
        break;
    case VelaPaperState::SheetWaiting:
        // This only starts the feed; a later poll finds out whether the printer has reached
        // Feeding.
        startFeedPaper();
        break;
    case VelaPaperState::Feeding:
        m_unknownPrinterState = -1;
        takeSheetOver();
        feedPaper(115);
        // The slow speed is for pulling the sheet in step with the printer; enterStraightenPaper
        // sets the working speed again.
        sendCommand(OrlaCommands::setSpeed(1));
        post(PushPaper);
        return;
    default:
        reportUnknownPrinterState(int(state),
                                  QString("stateWaitForPaperPush: unknown printerState: %1 ???").arg(int(state)));
        postDelayed(WaitForPushPaper, timing().printerPollMs);
        return;
    }
    m_unknownPrinterState = -1;
    postDelayed(WaitForPushPaper, timing().printerPollMs);
}

void OrlaCutter::enterPushPaper()
{
    const VelaPaperState state = getPrinterState();
    if (handOverFailed(state))
        return;
    if (state != VelaPaperState::Feeding) {
        reportUnknownPrinterState(int(state), QString("PushPaper: unknown cutModeStatus: %1 ???").arg(int(state)));
        postDelayed(PushPaper, timing().printerPollMs);
        return;
    }
    m_unknownPrinterState = -1;
    // The length that HandoverFeed works off in steps of at most 5. It is set here, once per
    // sheet, because HandoverFeed is entered again for each step.
    m_feedRemaining = 20.0;
    post(HandoverFeed);
}

void OrlaCutter::enterHandoverFeed()
{
    const VelaPaperState state = getPrinterState();
    if (handOverFailed(state))
        return;
    if (state != VelaPaperState::Feeding) {
        reportUnknownPrinterState(int(state), QString("HandoverFeed: unknown cutModeStatus: %1 ???").arg(int(state)));
        postDelayed(HandoverFeed, timing().handoverRetryMs);
        return;
    }
    m_unknownPrinterState = -1;
    // Four steps of 5 bring the 20 down to 0, and the cut follows. The limit of 0.1 also keeps a
    // rest left by rounding from starting a feed of int(step) = 0.
    if (m_feedRemaining <= 0.1) {
        post(HandoverCut);
        return;
    }
    // The printer pushes and the cutter pulls the sheet in step.
    const double step = qMin(m_feedRemaining, 5.0);
    m_feedRemaining -= step;
    feedPaper(int(step));
    sendCommand("PG;");
    // A full step of 5 sends the cutter to y int(5 * 10 / 0.254) = 196, while the printer is told
    // to feed 5.
    penMove(0, int(step * 10 / 0.254), false);
    // Entering the state anew for each step checks the printer again before more paper is pushed.
    // It needs a transition from the state to itself.
    post(HandoverFeed);
}

void OrlaCutter::enterHandoverCut()
{
    // enterIdle calls this as well, for a sheet that never gets as far as the cut.
    endHandOver();
    cutPaper();
    sendCommand("PG;");
    postDelayed(WaitForPaperCut, timing().paperCutMs);
}

void OrlaCutter::enterWaitForPaperCut()
{
    // This is the second cut, not just a wait for the first. The move to y 800, 20 mm, follows it,
    // and the sheet counts as handed over only when StraightenPaper is entered after another
    // paperCutMs.
    cutPaper();
    sendCommand("PG;");
    penMove(0, 800, false);
    sendCommand("PG;");
    sendCommand("IN;");
    postDelayed(StraightenPaper, timing().paperCutMs);
}

void OrlaCutter::enterStraightenPaper()
{
    // Cut off twice, the sheet is the cutter's alone: the printer's paper path is free.
    completeHandOver();
    sendCommand(OrlaCommands::setSpeed(settings()->stickerCutterSpeed()));
    sendCommand("CMD:3;");
    penMove(-8000, 0, false);
    sendCommand("PG;");
    penMove(0, 2800, false);
    penMove(0, 0, false);
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineStraightenPaper(const QString& line)
{
    if (line.startsWith("GP"))
        post(FindMarkOriginY);
}

// Takes a sheet laid in by hand, so the whole hand-over from the printer is left out. No reply is
// waited for: the search for the origin starts after manualPaperMs, which must be long enough for
// the moves above it.
void OrlaCutter::enterPullManuallyPlacedPaper()
{
    qCDebug(velaCutter, "%s", QByteArray(103, '*').constData());
    removeStatus("cutterDriftTest");
    sendCommand(OrlaCommands::setSpeed(settings()->stickerCutterSpeed()));
    sendCommand("PG;");
    penMove(7000, 1400, false);
    sendCommand("PG;");
    penMove(-8000, 0, false);
    postDelayed(FindMarkOriginY, timing().manualPaperMs);
}

// ---- origin and marks ---------------------------------------------------------------------------

void OrlaCutter::enterFindMarkOriginY()
{
    sendCommand("PG;");
    sendCommand("IN;");
    // Looks along y from 0 to 400, which is 10 mm, at x 0.
    markSearch(0, 0, 0, 400);
    awaitReply();
}

void OrlaCutter::lineFindMarkOriginY(const QString& line)
{
    QPoint found;
    // A line that is no mark reply is neither Found nor Failed; it changes nothing, and the state
    // goes on waiting.
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Failed) {
        postDelayed(Eject, timing().markFailureMs);
    } else if (mark == OrlaReplies::Mark::Found) {
        // The pen stays where the sensor saw the mark: that row becomes the origin.
        sendCommand("PG;");
        post(FindMarkOriginX1);
    }
}

void OrlaCutter::enterFindMarkOriginX()
{
    sendCommand("IN;");
    // Serves X1 and X2. The search runs along x at y -120, 3 mm off the row that
    // lineFindMarkOriginY has just made the origin.
    markSearch(0, -120, markGeometry().originSearchEndX(), -120);
    awaitReply();
}

void OrlaCutter::lineFindMarkOriginX1(const QString& line)
{
    QPoint found;
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Found) {
        qCDebug(velaCutter, "********************* ICH HABE ORIGIN X1 GEFUNDEN: %3d     ***************************",
                found.x());
        // The position is only logged here; X2 repeats the search from the same origin, and its
        // result moves the pen.
        post(FindMarkOriginX2);
        return;
    }
    if (mark != OrlaReplies::Mark::Failed)
        return;
    qCWarning(velaCutter,
              "********************* ICH HABE DIE ORIGIN X1 NICHT GEFUNDEN, NEU VERSUCHEN "
              "***************************");
    // A sheet lying so that the sensor never finds the corner would otherwise be searched for ever.
    if (++m_originAttempts >= originRetries) {
        qCWarning(velaCutter, "OrlaCutter::stateFindMarkOriginX1() origin not found %d times, ejecting the sheet",
                  m_originAttempts);
        postDelayed(Eject, timing().markFailureMs);
        return;
    }
    // The row is searched for again too, not just the corner. Finding it does not reset
    // m_originAttempts, so with a limit of 3 two failures come back here and the third ejects the
    // sheet.
    penMove(0, 0, false);
    post(FindMarkOriginY);
}

void OrlaCutter::lineFindMarkOriginX2(const QString& line)
{
    QPoint found;
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Failed) {
        qCWarning(velaCutter,
                  "********************* ICH HABE DIE ORIGIN X2 NICHT GEFUNDEN ***************************");
        postDelayed(Eject, timing().markFailureMs);
    } else if (mark == OrlaReplies::Mark::Found) {
        qCDebug(velaCutter, "********************* ICH HABE ORIGIN X2 GEFUNDEN: %3d     ***************************",
                found.x());
        // The pen has to stand at the found x before PG, so that this column becomes the origin as
        // the row did before. The top mark searches count from this corner.
        penMove(found.x(), 0, false);
        sendCommand("PG;");
        post(FindMarkTop1);
    }
}

void OrlaCutter::searchTopMark(int x, int y)
{
    sendCommand("IN;");
    // The search covers 400 steps, 10 mm, from the given y upwards in value, so y must lie before
    // the mark.
    markSearch(x, y, x, y + 400);
    awaitReply();
}

void OrlaCutter::enterFindMarkTop1()
{
    searchTopMark(markGeometry().topSearchX(1), markGeometry().topSearchY());
}

void OrlaCutter::enterFindMarkTop2()
{
    searchTopMark(markGeometry().topSearchX(2), markGeometry().topSearchY());
}

void OrlaCutter::enterFindMarkTop3()
{
    const OrlaMarkGeometry geometry = markGeometry();
    // The first two marks already show how the sheet lies, so the third search starts at a y
    // derived from them; both must have been found before.
    searchTopMark(geometry.topSearchX(3), geometry.thirdSearchY(m_markTop1, m_markTop2));
}

// Returns true only when the mark was found, and only then writes its y to mark. After a failure
// the eject is already on its way, so the caller must not post a state of its own.
bool OrlaCutter::takeTopMark(const QString& line, int& mark)
{
    QPoint found;
    const OrlaReplies::Mark reply = OrlaReplies::mark(line, found);
    if (reply == OrlaReplies::Mark::Failed)
        postDelayed(Eject, timing().markFailureMs);
    else if (reply == OrlaReplies::Mark::Found)
        mark = found.y();
    return reply == OrlaReplies::Mark::Found;
}

void OrlaCutter::lineFindMarkTop1(const QString& line)
{
    if (takeTopMark(line, m_markTop1))
        post(FindMarkTop2);
}

void OrlaCutter::lineFindMarkTop2(const QString& line)
{
    if (takeTopMark(line, m_markTop2))
        post(FindMarkTop3);
}

void OrlaCutter::lineFindMarkTop3(const QString& line)
{
    if (takeTopMark(line, m_markTop3))
        post(PrepareCutPath);
}

// ---- cutting and ejecting -----------------------------------------------------------------------

void OrlaCutter::enterPrepareCutPath()
{
    const OrlaMarkGeometry geometry = markGeometry();
    // The angle comes from marks 1 and 3 alone; mark 2 serves the third search and the residual.
    const double angle = geometry.angle(m_markTop1, m_markTop3);
    // The calibration reads the angle back from this status, so it has to be set before
    // ScaleCalibration is posted.
    setStatus("cutterRotation", angle);
    const QPoint offset = geometry.paperOffset(angle, knifeOffset());
    m_paperOffsetX = offset.x();
    m_paperOffsetY = offset.y();
    qCDebug(velaCutter, "Mark-Delta: %g,%g -> Angle: %g°, Paper-Offset: %3d,%3d",
            double(geometry.topSearchX(3) - geometry.topSearchX(1)), double(m_markTop3 - m_markTop1), angle,
            m_paperOffsetX, m_paperOffsetY);
    registerTopMarks(geometry, angle);
    // The raised knife goes to the paper offset before PG, so the cut commands count from there.
    penMove(m_paperOffsetX, m_paperOffsetY, false);
    sendCommand("PG;");
    const KAV_StickerCutPath path = cutPath();
    const int force = knifeForce();
    const double k = OrlaMarkGeometry::stepsPerPixel;
    // The second force is half the first. The force is a byte times 4, so the half is whole: 120
    // gives 60.
    m_cutCommands = path.getCutCommands(QSizeF(k, k), QString::number(force),
                                        QString::number(int(OrlaMarkGeometry::roundHalfUp(force * 0.5))), angle);
    // The cut commands are ready in both cases. A calibration sheet keeps them in m_cutCommands
    // until lineKnifeSeek posts Cutting.
    if (path.description() == "CALIBRATION")
        post(ScaleCalibration);
    else
        post(Cutting);
}

void OrlaCutter::registerTopMarks(const OrlaMarkGeometry& geometry, double angle)
{
    const double residual = geometry.topMarksResidualPixels(m_markTop1, m_markTop2, m_markTop3);
    const QPoint knife = knifeOffset();
    // The residual is measured in pixels and handed on in metres, together with the knife offset
    // used for this sheet.
    registerSheet(geometry.topMarksText(m_markTop1, m_markTop2, m_markTop3), angle,
                  residual * VelaMarkFit::metresPerPixel, QStringLiteral("%1,%2").arg(knife.x()).arg(knife.y()));
    publishStatus();
}

void OrlaCutter::enterCutting()
{
    // A sheet nobody printed for this cut path (left over in the printer) goes out uncut.
    if (heldSheet() == SheetOrigin::Stray)
        m_cutCommands.clear();
    for (const QString& command : qAsConst(m_cutCommands)) {
        // After a failed write the link is gone; the rest would fail the same way.
        if (!sendKnifeCommand(command + ";"))
            break;
    }
    // Path and commands are dropped once they have been sent, so they cannot be cut into the next
    // sheet.
    setCutPath(KAV_StickerCutPath());
    m_cutCommands.clear();
    // Sent even when nothing was cut, since lineCutting needs the GP line to move on to the eject.
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineCutting(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    // Must come before Eject is posted: enterEject rejects a queue sheet that is still held, and
    // this one has been cut.
    finishSheet();
    if (m_driftTest.takeRequest()) {
        // The test comes before the eject because it needs the sheet's marks still in the cutter.
        post(DriftTest);
        return;
    }
    post(Eject);
}

void OrlaCutter::enterEject()
{
    // A sheet of the queue still held here was not cut: its marks were not found.
    rejectSheet("cutter: marks not found");
    // This speed stays set after the eject; the start of the next sheet, from the printer or by
    // hand, sets the working speed again.
    sendCommand(OrlaCommands::setSpeed(600));
    sendCommand("CMD:3;");
    sendCommand("PG;");
    penMove(7000, 0, false);
    penMove(7000, 8000, false);
    // The sleeps hold up this thread and the machine with it, for ejectSettleMs plus twice
    // ejectPushMs; no reply is handled in that time.
    QThread::msleep(ulong(timing().ejectSettleMs));
    for (int i = 0; i < 2; ++i) {
        QThread::msleep(ulong(timing().ejectPushMs));
        sendCommand(OrlaCommands::pushOut(200));
    }
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineEject(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    // The sheet is let go at the GP line, not when the push is sent, and before Idle, which may
    // start the next sheet at once.
    releaseSheet();
    post(Idle);
}
