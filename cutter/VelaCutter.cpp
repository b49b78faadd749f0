/*
 * Runs the cutter as a state machine: an enter method sends a command or looks at the printer, and
 * the line method of the state reads the replies and posts the next state. Start-up greets the
 * unit, reads firmware, EEPROM and events, sets the clock and ejects once before idling. A sheet
 * then passes from the printer through cutting off, flipping, feeding and the mark search to the
 * cut and the eject. The EEPROM image and the status values for marks and angle, filled on the
 * way, are what enterCutting places the cut by.
 */
#include "VelaCutter.h"

#include "VelaCutCommands.h"
#include "VelaCutterLog.h"
#include "VelaCutterStates.h"
#include "VelaEepromImage.h"
#include "VelaMarkFit.h"
#include "VelaPrinter.h"
#include "VelaReplies.h"
#include "VelaSettings.h"
#include "VelaSheetImage.h"

#include <QDateTime>
#include <QtMath>

#include <cmath>

using namespace VelaCutterStates;

namespace {

constexpr int deviceTypeSinfoniaCS2 = 6;

} // namespace

// One record for the whole process, handed out by reference: a change to it holds for all cutters
// and takes effect the next time a state reads its delay.
VelaCutter::Timing& VelaCutter::timing()
{
    static Timing record;
    return record;
}

VelaCutter::VelaCutter(quint32 usbId, QObject* parent)
    : AbstractCutter(usbId, parent)
{
}

// Tells the base class which of this machine's states play the parts it knows, such as connected,
// printing or idle, so a state that is renamed or split has to be changed here too.
AbstractCutter::MachineStates VelaCutter::machineStates() const
{
    MachineStates states;
    states.connected = GotConnection;
    states.disconnected = WaitForConnection;
    states.printing = WaitForPrint;
    states.serviceOff = WaitForService;
    states.eject = Eject;
    states.idle = Idle;
    states.away = {WaitForService, WaitForConnection, ServiceMode};
    states.handOverGivenUp = QStringLiteral("VelaCutter::stateWaitForPrint() %1, the sheet is given up");
    return states;
}

void VelaCutter::buildStateMachine()
{
    // States with a single handler have no line method of their own: they wait on the printer, on
    // a delay or on the base class rather than on a reply.
    addState(WaitForService, &VelaCutter::enterWaitForService);
    addState(WaitForConnection, &VelaCutter::enterWaitForConnection);
    addState(ServiceMode, &VelaCutter::enterServiceMode, &VelaCutter::lineCommon);
    addState(GotConnection, &VelaCutter::enterGotConnection);
    addState(InitCutter, &VelaCutter::enterInitCutter, &VelaCutter::lineInitCutter);
    addState(GetFirmwareVersion, &VelaCutter::enterGetFirmwareVersion, &VelaCutter::lineGetFirmwareVersion);
    addState(GetEEPROM, &VelaCutter::enterGetEEPROM, &VelaCutter::lineGetEEPROM);
    addState(SetDateTime, &VelaCutter::enterSetDateTime, &VelaCutter::lineSetDateTime);
    addState(ReadEvents, &VelaCutter::enterReadEvents, &VelaCutter::lineReadEvents);
    addState(Idle, &VelaCutter::enterIdle, &VelaCutter::lineIdle);
    // Both calibration states run on m_calibration's methods, though they belong to this machine
    // and are entered by its posts, Calibration from lineFindMarks.
    addState(StartCalibration, &m_calibration, &VelaKnifeCalibration::enterStart, &VelaKnifeCalibration::lineStart);
    addState(WaitForPrint, &VelaCutter::enterWaitForPrint);
    addState(WaitForPushPaper, &VelaCutter::enterWaitForPushPaper);
    addState(WaitForCutPaper, &VelaCutter::enterWaitForCutPaper);
    addState(CutPaper, &VelaCutter::enterCutPaper, &VelaCutter::lineCutPaper);
    addState(FlipPaper, &VelaCutter::enterFlipPaper, &VelaCutter::lineFlipPaper);
    addState(FeedPaper, &VelaCutter::enterFeedPaper, &VelaCutter::lineFeedPaper);
    addState(FindPaperEdges, &VelaCutter::enterFindPaperEdges, &VelaCutter::lineFindPaperEdges);
    addState(FindMarks, &VelaCutter::enterFindMarks, &VelaCutter::lineFindMarks);
    addState(Calibration, &m_calibration, &VelaKnifeCalibration::enterMeasure, &VelaKnifeCalibration::lineMeasure);
    addState(Cutting, &VelaCutter::enterCutting, &VelaCutter::lineCutting);
    addState(Eject, &VelaCutter::enterEject, &VelaCutter::lineEject);

    addTransitions(transitions);
    // A disabled cutter starts out of service and does not wait for a connection.
    setInitialState(isEnabled() ? WaitForConnection : WaitForService);
}

// ---- start-up dialogue ------------------------------------------------------------------------

void VelaCutter::enterWaitForService()
{
    loseSheet("cutter: WaitForService");
    // What is known of the unit goes with it: firmware and EEPROM are read afresh in the start-up
    // dialogue, so values of one unit can't place the cut of another.
    m_firmware.clear();
    m_eeprom.clear();
    m_reports.clearEvents();
    initStatus();
    publishStatus();
}

void VelaCutter::enterWaitForConnection()
{
    qCDebug(velaCutter, "Entered stateWaitForConnection");
    loseSheet("cutter: WaitForConnection");
    m_firmware.clear();
    m_eeprom.clear();
    initStatus();
    // Unknown until the cutter reports its sensors again.
    setStatus("cutterSensors", QString(""));
    publishStatus();
}

void VelaCutter::enterServiceMode()
{
    // The reason comes from the reports, which may have none; the sheet is then given up under the
    // state's name.
    const QString reason = m_reports.serviceReason();
    loseSheet(reason.isEmpty() ? QString("cutter: ServiceMode") : reason);
}

void VelaCutter::enterGotConnection()
{
    post(InitCutter);
}

void VelaCutter::enterInitCutter()
{
    qCDebug(velaCutter, "Entered stateInitCutter");
    sendCommand("HAHN;");
    // The state posts itself again, so the greeting is repeated for as long as the unit does not
    // answer.
    postDelayed(InitCutter, timing().greetingRetryMs);
}

// The greeting has two steps, both answered in this state: "BEAK" brings on "INIT;", and only a
// line starting with "INIT=" leads on to the firmware.
void VelaCutter::lineInitCutter(const QString& line)
{
    qCDebug(velaCutter, "LINE: '%s'", qPrintable(line));
    if (handleInput(line))
        return;
    if (line == "BEAK") {
        qCDebug(velaCutter, "Got beak!");
        // A unit that has just greeted starts with a clean record. Without the reset, a baseline
        // from an earlier connection would make lineReadEvents skip the start-up eject.
        m_reports.clearEvents();
        m_unitCuts.reset();
        sendCommand("INIT;");
    } else if (line.startsWith("INIT=")) {
        post(GetFirmwareVersion);
    }
}

void VelaCutter::enterGetFirmwareVersion()
{
    sendCommand("VER;");
    awaitReply();
}

void VelaCutter::lineGetFirmwareVersion(const QString& line)
{
    if (handleInput(line) || !line.startsWith("VER"))
        return;
    // Drops four characters, the "VER" and the sign after it: "VER=1.20" leaves "1.20".
    m_firmware = line.mid(4);
    qCDebug(velaCutter, "CutterFirmware: '%s'", qPrintable(m_firmware));
    setStatus("cutterFirmware", m_firmware);
    publishStatus();
    post(GetEEPROM);
}

void VelaCutter::enterGetEEPROM()
{
    // Blocks are written into the image by address, so bytes left from an earlier, broken reading
    // would otherwise make a new one look complete.
    m_eeprom.clear();
    sendCommand("EEP;");
    awaitReply();
}

void VelaCutter::lineGetEEPROM(const QString& line)
{
    if (handleInput(line) || !line.startsWith("EEP"))
        return;
    if (line == "EEP=OK") {
        if (VelaEepromImage::isComplete(m_eeprom)) {
            post(SetDateTime);
            return;
        }
        // Cutting needs the knife offsets and resolutions: greet the unit again instead.
        qCWarning(velaCutter, "VelaCutter::stateGetEEPROM() incomplete EEPROM image (%d bytes), reconnecting",
                  int(m_eeprom.size()));
        postDelayed(WaitForConnection, timing().eepromRetryMs);
        return;
    }
    quint32 address = 0;
    QByteArray data;
    // A line that can't be read as a block is passed over; if its bytes are missing in the end,
    // the check at "EEP=OK" notices.
    if (!VelaReplies::eepromBlock(line, address, data))
        return;
    VelaEepromImage::write(m_eeprom, address, data);
    // Evaluated as soon as the image is full, without waiting for the closing "EEP=OK", so the
    // status values are in place before SetDateTime is posted.
    if (VelaEepromImage::isComplete(m_eeprom))
        evaluateEeprom();
}

// Puts the image into status values. They are not published here but by lineSetDateTime, the next
// step of the dialogue. registerMarks later takes the knife offset from this status, while
// enterCutting reads it from the image itself.
void VelaCutter::evaluateEeprom()
{
    const QString hex = QString::fromLatin1(m_eeprom.toHex());
    const QString serial = VelaEepromImage::serial(m_eeprom);
    qCDebug(velaCutter, "cutterEEPROM:   %s", qPrintable(hex));
    qCDebug(velaCutter, "cutterSerial:   %s", qPrintable(serial));
    setStatus("cutterEEPROM", hex);
    setStatus("cutterSerial", serial);
    setStatus("cutterKnifeOffset", VelaEepromImage::knifeOffsetText(m_eeprom));
    setStatus("cutterResolution", VelaEepromImage::resolutionText(m_eeprom));
    m_calibration.applyKept(serial);
}

void VelaCutter::enterSetDateTime()
{
    // The computer's local time as 14 digits, year first: half past two in the afternoon of 5
    // March 2024 is 20240305143000.
    sendCommand(QString("DAT=%1;").arg(QDateTime::currentDateTime().toString("yyyyMMddHHmmss")));
    awaitReply();
}

void VelaCutter::lineSetDateTime(const QString& line)
{
    qCDebug(velaCutter, "stateSetDateTime: '%s'", qPrintable(line));
    if (handleInput(line))
        return;
    if (line == "DAT=ERR")
        qCWarning(velaCutter, "VelaCutter::stateSetDateTime() the cutter did not take the clock, going on");
    // A refused clock is no reason to stop: both replies lead on, and the status gathered from the
    // EEPROM is published at this point.
    if (line == "DAT=OK" || line == "DAT=ERR") {
        publishStatus();
        postDelayed(ReadEvents, timing().startUpStepMs);
    }
}

void VelaCutter::enterReadEvents()
{
    sendCommand(QString("EVT%1;").arg(20));
    awaitReply();
}

// Passed through twice in a start-up. The first time there is no baseline yet: the events are kept
// as one and the unit ejects. lineEject then comes back here, and the second reading is compared
// with the baseline before the machine goes idle.
void VelaCutter::lineReadEvents(const QString& line)
{
    qCDebug(velaCutter, "stateReadEvents: '%s'", qPrintable(line));
    // Tested before handleInput, unlike the replies in most states, so the closing line is not
    // offered to the reports; all other lines are.
    if (line == "EVT=OK") {
        setStatus("events", m_reports.events());
        publishStatus();
        if (m_unitCuts.hasBaseline()) {
            reportLeftoverCuts();
            postDelayed(Idle, timing().startUpStepMs);
            return;
        }
        // A sheet left in the unit by an earlier run or a lost link goes out before the first
        // sheet; the log read again then tells whether the unit had finished cutting it.
        m_unitCuts.keepBaseline(m_reports.events());
        postDelayed(Eject, timing().startUpStepMs);
        return;
    }
    handleInput(line);
}

void VelaCutter::reportLeftoverCuts()
{
    const QList<int> cuts = m_unitCuts.cutsSinceBaseline(m_reports.events());
    // From here on lineEject goes to Idle after an eject; without the mark it would come back to
    // ReadEvents after every sheet.
    m_unitCuts.markReported();
    for (const int knifeCommands : cuts)
        qCWarning(velaCutter,
                  "VelaCutter::stateReadEvents() the unit ejected a sheet left in it after %d knife commands",
                  knifeCommands);
    // Sent even when the list is empty, so a listener also learns that nothing was left over.
    emit leftoverCutsFound(cuts);
}

void VelaCutter::enterIdle()
{
    // Idle is also reached when a hand-over came to nothing, so the clock that bounds it must not
    // run on.
    endHandOver();
    sendCommand("OFF;");
    emit cutterIsIdle();
    // The next sheet may have begun while this one was cut.
    if (sheetAnnounced() || (printer() && printer()->printerStatus().isPrinting()))
        postDelayed(WaitForPrint, timing().printerPollMs);
    watchIdlePrinter();
}

void VelaCutter::lineIdle(const QString& line)
{
    // Only logged: the work of Idle is done on entering, and no reply moves the machine on from
    // here.
    logReply("stateIdle", line, line == "OFF=OK");
    handleInput(line);
}

// The reply a state waits for is routine; anything else in its place is worth a warning.
void VelaCutter::logReply(const char* state, const QString& line, bool expected)
{
    if (expected)
        qCDebug(velaCutter, "%s: '%s'", state, qPrintable(line));
    else
        qCWarning(velaCutter, "%s: '%s'", state, qPrintable(line));
}

void VelaCutter::lineCommon(const QString& line)
{
    // Service mode has no replies of its own to wait for, so a line is just offered to the
    // reports.
    handleInput(line);
}

// ---- sheet hand-over --------------------------------------------------------------------------

void VelaCutter::enterWaitForPrint()
{
    // The sheet is taken and loading: a printer poll or an announcement of the same sheet that
    // was already on its way must not take it over a second time.
    if (heldSheet() != SheetOrigin::None)
        return;
    beginHandOver();
    const VelaPaperState state = getPrinterState();
    // The ways out are tried in this order: a failed hand-over, no sheet left to take, a sheet
    // ready to take, and otherwise another look after the poll delay.
    if (handOverFailed(state))
        return;
    // Come for a sheet the printer was said to print, which is no longer there.
    if (nothingToTakeOver(state)) {
        post(Idle);
        return;
    }
    // A sheet the printer already pushes out (left over from an earlier run) is taken all the same.
    if (state == VelaPaperState::SheetWaiting || state == VelaPaperState::Feeding) {
        // Taken over before anything moves, so that a second entry into this state finds a sheet
        // held and leaves at once.
        takeSheetOver();
        sendCommand("LOAD;");
        // In Feeding the printer already pushes the sheet, and a second start is not asked for.
        if (state == VelaPaperState::SheetWaiting)
            startFeedPaper();
        postDelayed(WaitForPushPaper, timing().loadMs);
    } else {
        postDelayed(WaitForPrint, timing().printerPollMs);
    }
}

void VelaCutter::enterWaitForPushPaper()
{
    const VelaPaperState state = getPrinterState();
    if (handOverFailed(state))
        return;
    if (state == VelaPaperState::SheetWaiting || state == VelaPaperState::Feeding) {
        // Pushes the sheet on by the set paper size; WaitForCutPaper follows only after pushMs and
        // does its own checking of the printer.
        feedPaper(VelaSettings::instance()->stickerPaperSize());
        postDelayed(WaitForCutPaper, timing().pushMs);
    } else {
        postDelayed(WaitForPushPaper, timing().printerPollMs);
    }
}

void VelaCutter::enterWaitForCutPaper()
{
    const VelaPaperState state = getPrinterState();
    if (handOverFailed(state))
        return;
    // The sheet is cut off only while the printer reports Feeding; any other state is polled again
    // until handOverFailed ends the wait.
    if (state == VelaPaperState::Feeding)
        post(CutPaper);
    else
        postDelayed(WaitForCutPaper, timing().cutPollMs);
}

void VelaCutter::enterCutPaper()
{
    // The printer has done its part for now, so the clock stops while the cutter answers;
    // lineCutPaper starts it again once the knife is set off.
    endHandOver();
    // Cleared for each sheet, or the printer would cut only the first one.
    m_paperCutOff = false;
    // Two commands go out at once, and lineCutPaper takes whichever reply comes first as the sign
    // to cut.
    sendCommand("HOLD;");
    sendCommand("PG;");
    awaitReply();
}

void VelaCutter::lineCutPaper(const QString& line)
{
    logReply("stateCutPaper", line, line == "HOLD=OK" || line == "GP=OK");
    if (handleInput(line))
        return;
    if (line == "HOLD=OK" || line == "GP=OK") {
        // Both replies come; the printer cuts once, before the next sheet may print.
        if (m_paperCutOff)
            return;
        // Set before the cut, so the second reply finds it and returns above.
        m_paperCutOff = true;
        cutPaper();
        // The clock of the hand-over now bounds the wait for the knife to be through.
        beginHandOver();
        // A stray sheet has nothing to be cut, so it skips flipping and the mark search and goes
        // straight out.
        if (heldSheet() == SheetOrigin::Stray)
            postDelayed(Eject, timing().cutMs);
        else
            postDelayed(FlipPaper, timing().cutMs);
    } else {
        qCWarning(velaCutter, "stateIdle: ????: '%s'", qPrintable(line));
    }
}

void VelaCutter::enterFlipPaper()
{
    // The sheet drops into the unit only once the printer's knife is through; a flip before then
    // turns nothing, and the marks are looked for on the wrong side.
    const VelaPaperState state = getPrinterState();
    // Busy stands for the knife still at work; every other state counts as through. If the
    // hand-over has failed, no new look is posted here.
    if (state == VelaPaperState::Busy) {
        if (!handOverFailed(state))
            postDelayed(FlipPaper, timing().cutPollMs);
        return;
    }
    endHandOver();
    // The sheet is cut off: the printer's paper path is free.
    completeHandOver();
    // The first flip value depends on the printer's device type; without a printer it is 50, as
    // for other types.
    const int flipA = printer() && printer()->getDeviceType() == deviceTypeSinfoniaCS2 ? 55 : 50;
    // Paper size and flip go out as one string, but only "FLIP=OK" moves the machine on.
    sendCommand(QString("PS=%1;FLIP%2,%3;").arg(VelaSettings::instance()->stickerPaperSize()).arg(flipA).arg(50));
    awaitReply();
}

void VelaCutter::lineFlipPaper(const QString& line)
{
    logReply("stateFlipPaper", line, line == "FLIP=OK");
    if (handleInput(line))
        return;
    if (line == "FLIP=OK")
        post(FeedPaper);
}

void VelaCutter::enterFeedPaper()
{
    sendCommand("FEED;");
    awaitReply();
}

void VelaCutter::lineFeedPaper(const QString& line)
{
    logReply("stateFeedPaper", line, line == "FEED=OK");
    if (handleInput(line))
        return;
    // Lines that are neither "FEED=OK" nor "FEED=ERR" change nothing and leave the state waiting.
    // On an error the unit's whole line becomes part of the reason.
    if (line == "FEED=OK")
        post(FindPaperEdges);
    else if (line.startsWith("FEED=ERR"))
        ejectRejected("cutter: " + line, timing().errorEjectMs);
}

// The shared way out for a sheet that can't be cut, used from feeding to the start of the cut. The
// sheet is rejected first, with its reason, and the eject follows after delayMs. Callers return at
// once, so nothing else is posted for the sheet.
void VelaCutter::ejectRejected(const QString& reason, int delayMs)
{
    rejectSheet(reason);
    postDelayed(Eject, delayMs);
}

// Finished, rejected and stray sheets all leave this way, and so does whatever lies in the unit at
// start-up, which is why it asks for no sheet to be held.
void VelaCutter::enterEject()
{
    endHandOver();
    qCDebug(velaCutter, "Ich will nun auswerfen..");
    sendCommand("EJECT;");
    // Moving the sheet out is a piece of work, as cutting is.
    awaitWork();
}

void VelaCutter::lineEject(const QString& line)
{
    qCDebug(velaCutter, "stateEject: '%s'", qPrintable(line));
    // Only this reply counts as the sheet being out; other lines are logged, and the sheet stays
    // held. After the start-up eject there is a baseline that is not yet reported, which sends the
    // machine to ReadEvents; after that it goes to Idle.
    if (line == "EJECT=OK") {
        releaseSheet();
        // The start-up's eject: the unit's log tells what it cut before.
        post(m_unitCuts.hasBaseline() && !m_unitCuts.isReported() ? ReadEvents : Idle);
    }
}

// ---- locating the sheet, cutting, calibration ---------------------------------------------------

void VelaCutter::enterFindPaperEdges()
{
    sendCommand("EDGE;");
    awaitReply();
}

void VelaCutter::lineFindPaperEdges(const QString& line)
{
    logReply("stateFindPaperEdges", line, line.startsWith("EDGE"));
    if (handleInput(line))
        return;
    QPoint edges;
    const VelaReplies::Reply reply = VelaReplies::paperEdges(line, edges);
    // The outcomes differ in what follows: an error rejects the sheet, a line without edges is
    // ignored and the state waits on. The edges found go only into the log and the status, not
    // into the placing of the cut.
    if (reply == VelaReplies::Reply::Error) {
        qCWarning(velaCutter, "stateFindPaperEdges: '%s' ERROR", qPrintable(line));
        ejectRejected("cutter: no paper edges", timing().errorEjectMs);
        return;
    }
    if (reply != VelaReplies::Reply::Found)
        return;
    qCDebug(velaCutter, "Found paper edges: %d,%d", edges.x(), edges.y());
    setStatus("cutterPaperEdges", QString("%1,%2").arg(edges.x()).arg(edges.y()));
    publishStatus();
    post(FindMarks);
}

void VelaCutter::enterFindMarks()
{
    sendCommand("MARK;");
    awaitReply();
}

void VelaCutter::lineFindMarks(const QString& line)
{
    qCDebug(velaCutter, "stateFindMarks: '%s'", qPrintable(line));
    if (handleInput(line))
        return;
    VelaReplies::Marks marks;
    const VelaReplies::Reply reply = VelaReplies::paperMarks(line, marks);
    if (reply == VelaReplies::Reply::Error) {
        qCWarning(velaCutter, "stateFindMarks: '%s' ERROR", qPrintable(line));
        ejectRejected("cutter: no marks found", 0);
        return;
    }
    if (reply != VelaReplies::Reply::Found)
        return;
    // Marks that coincide give no direction for an angle. The sheet is still cut, as if it lay
    // straight.
    if (marks.coincide)
        qCWarning(velaCutter, "stateFindMarks: '%s' marks coincide, assuming no rotation", qPrintable(line));
    const int* m = marks.values;
    qCDebug(velaCutter, "Found paper marks: %d,%d %d,%d Angle: %2.3f (Delta: %d,%d)", m[0], m[1], m[3], m[5],
            marks.angle, marks.dx(), marks.dy());
    // Both values must stand in the status before registerMarks, which reads the angle from there,
    // and before enterCutting, which reads both.
    setStatus("cutterPaperAngle", marks.angleText());
    setStatus("cutterPaperMarks", marks.marksText());
    registerMarks(marks);
    publishStatus();
    // The calibration mode holds for one sheet: it is removed as it is used, so the next sheet is
    // cut again.
    if (getStatusValue("calibrationMode").toBool()) {
        removeStatus("calibrationMode");
        postDelayed(Calibration, timing().marksMs);
    } else {
        postDelayed(Cutting, timing().marksMs);
    }
}

// The corner lies as far from the line through the top bars as the nose's height reaches below
// their top margin, in steps of the resolution across the sheet.
void VelaCutter::registerMarks(const VelaReplies::Marks& marks)
{
    const int* m = marks.values;
    // The EEPROM holds thousandths of a step per pixel: 3387 stands for 3.387.
    const double stepsPerPixel = VelaEepromImage::int16At(m_eeprom, VelaEepromImage::resolutionYOffset) / 1000.0;
    const double nominal = VelaSettings::instance()->stickerNoseHeight() - VelaSheetImage::markTopMargin;
    const double residual = VelaMarkFit::cornerResidualPixels(QPointF(m[0], m[1]), QPointF(m[2], m[3]),
                                                              QPointF(m[4], m[5]), nominal, stepsPerPixel);
    // Files the sheet's registration as the six mark values in one comma-separated text, the
    // angle, the residual turned from pixels into metres and the knife offset as text.
    registerSheet(QStringList{QString::number(m[0]), QString::number(m[1]), QString::number(m[2]),
                              QString::number(m[3]), QString::number(m[4]), QString::number(m[5])}
                      .join(','),
                  getStatusValue("cutterPaperAngle").toDouble(), residual * VelaMarkFit::metresPerPixel,
                  getStatusValue("cutterKnifeOffset").toString());
}

// Reads the mark back from the status text, whose first two fields are x and y: "1000,400,..."
// gives 1000 and 400. With fewer than two fields or one that is no number it returns false, and x
// and y are then not to be used.
bool VelaCutter::firstMark(int& x, int& y)
{
    const QStringList parts = getStatusValue("cutterPaperMarks").toString().split(',');
    bool okX = false;
    bool okY = false;
    if (parts.size() >= 2) {
        x = parts.at(0).toInt(&okX);
        y = parts.at(1).toInt(&okY);
    }
    return okX && okY;
}

// Gathers the setup from four places: mark and angle from the status, resolution and knife offset
// from the EEPROM, nose and force from the settings. Either missing mark or incomplete image
// rejects the sheet before a knife command is sent.
void VelaCutter::enterCutting()
{
    qCDebug(velaCutter, "**************************** CUT COMMANDS ****************************");
    // Emptied before the checks below, so a sheet that is turned away leaves no commands of an
    // earlier one behind.
    m_commandQueue.clear();
    m_inFlight = 0;
    VelaCutSetup setup;
    if (!firstMark(setup.markX, setup.markY)) {
        qCWarning(velaCutter, "VelaCutter::stateCutting() no paper marks known, ejecting the sheet uncut");
        ejectRejected("cutter: no paper marks known", 0);
        return;
    }
    if (!VelaEepromImage::isComplete(m_eeprom)) {
        qCWarning(velaCutter, "VelaCutter::stateCutting() no complete EEPROM image, ejecting the sheet uncut");
        ejectRejected("cutter: no complete EEPROM image", 0);
        return;
    }
    VelaSettings* settings = VelaSettings::instance();
    setup.sx = VelaEepromImage::int16At(m_eeprom, VelaEepromImage::resolutionXOffset) / 1000.0f;
    setup.sy = VelaEepromImage::int16At(m_eeprom, VelaEepromImage::resolutionYOffset) / 1000.0f;
    setup.knifeX = VelaEepromImage::int16At(m_eeprom, VelaEepromImage::knifeXOffset);
    setup.knifeY = VelaEepromImage::int16At(m_eeprom, VelaEepromImage::knifeYOffset);
    setup.noseWidth = settings->stickerNoseWidth();
    setup.noseHeight = settings->stickerNoseHeight();
    setup.noseStrength = settings->stickerNoseStrength();
    setup.force = settings->stickerCutterForce();
    const double angle = getStatusValue("cutterPaperAngle").toString().toDouble();
    setup.angle = std::isfinite(angle) ? angle : 0;

    const VelaCutCommands commands(setup);
    qCDebug(velaCutter, "NOSE-STRENGTH: %d,%d", setup.noseStrength,
            int(std::floor(setup.noseStrength * setup.sy + 0.5f)));
    qCDebug(velaCutter, "KNIFE-OFFSET: %d,%d", setup.knifeX, setup.knifeY);
    qCDebug(velaCutter, "MARK-OFFSET:  %d,%d", commands.markOffsetX(), commands.markOffsetY());
    qCDebug(velaCutter, "TOTAL-OFFSET: %d,%d", commands.totalX(), commands.totalY());
    // The path gets the same resolution and angle as the setup, so it comes out already scaled and
    // turned; VelaCutCommands only adds its offset.
    const QStringList pathCommands =
        cutPath().getCutCommands(QSizeF(setup.sx, setup.sy), setup.force, setup.force, setup.angle);
    m_commandQueue = commands.build(pathCommands);
    // The length counts the opening "PU" too, which is sent below by itself and is not part of the
    // queue.
    beginCut(VelaUnitCuts::cutLength(QStringList{"PU"} + m_commandQueue));
    // Starts the exchange: nothing is taken from the queue until this command is answered, and its
    // reply lets lineCutting send the first batch.
    sendCommand("PU;");
    m_inFlight = 1;
    awaitWork();
}

void VelaCutter::lineCutting(const QString& line)
{
    qCDebug(velaCutterPoll, "stateCutting: '%s' (Queue: %d)", qPrintable(line), m_inFlight);
    if (handleInput(line))
        return;
    // Each line the reports don't take counts as the reply to one command. The lower bound keeps a
    // surplus line from pushing the count below zero, which would let more than maxInFlight
    // commands out.
    m_inFlight = qMax(0, m_inFlight - 1);
    // An empty queue does not mean the cut is done. With three commands still unanswered, three
    // more replies must come in; only the last one finishes the sheet and then posts the eject.
    if (m_commandQueue.isEmpty()) {
        if (m_inFlight == 0) {
            finishSheet();
            post(Eject);
        }
        return;
    }
    sendQueuedCommands();
}

void VelaCutter::sendQueuedCommands()
{
    // Fills up to maxInFlight unanswered commands, so the unit has work waiting without being sent
    // the whole cut at once. With one reply in, usually one command goes out.
    while (m_inFlight < maxInFlight && !m_commandQueue.isEmpty()) {
        sendKnifeCommand(m_commandQueue.takeFirst() + ";");
        ++m_inFlight;
    }
}

// ---- lines of every state -----------------------------------------------------------------------

bool VelaCutter::handleInput(const QString& line)
{
    // True means the reports have dealt with the line, and the state that asked must not read it
    // as its own reply.
    return m_reports.handle(line);
}

void VelaCutter::serviceCommand(const QString& command)
{
    // Handed on unchanged and without regard to the current state; no state is posted here.
    m_serviceCommands.run(command);
}
