#include "OrlaCutter.h"

#include "OrlaConfigImage.h"
#include "OrlaCutterStates.h"
#include "OrlaKnifeCalibration.h"
#include "OrlaScaleCalibration.h"
#include "VelaCutterLog.h"
#include "VelaMarkFit.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"

#include <QThread>
#include <QTransform>
#include <QtMath>

#include <cmath>

using namespace OrlaCutterStates;

namespace {

constexpr double k = OrlaCutter::stepsPerPixel;

constexpr int printerBusy = 1;
constexpr int printerPrinting = 2;
constexpr int printerSheetWaiting = 3;
constexpr int printerFeeding = 4;

constexpr int driftUnset = 65535;

enum class MarkReply { Other, Found, Failed };

// "MROK" followed at once by y "," x, or "MRFAIL". A found reply without a position counts as a
// failed search: a sheet cut from a made-up position would be worse than one ejected uncut.
MarkReply markReply(const QString& line, QPoint& found)
{
    if (line == QLatin1String("MRFAIL"))
        return MarkReply::Failed;
    if (!line.startsWith(QLatin1String("MROK")))
        return MarkReply::Other;
    const QStringList parts = line.mid(4).split(QLatin1Char(','));
    bool okY = false;
    bool okX = false;
    const int y = parts.value(0).toInt(&okY);
    const int x = parts.value(1).toInt(&okX);
    if (parts.size() != 2 || !okY || !okX) {
        qCWarning(velaCutter, "OrlaCutter: mark reply '%s' carries no position, taken as not found", qPrintable(line));
        return MarkReply::Failed;
    }
    found = QPoint(x, y);
    return MarkReply::Found;
}

VelaSettings* settings()
{
    return VelaSettings::instance();
}

} // namespace

OrlaCutter::Timing& OrlaCutter::timing()
{
    static Timing record;
    return record;
}

double OrlaCutter::roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

OrlaCutter::OrlaCutter(quint32 usbId, QObject* parent) : AbstractCutter(usbId, parent) {}

AbstractCutter::MachineStates OrlaCutter::machineStates() const
{
    // Service commands and the service switch reach the base class only: this cutter has none.
    MachineStates states;
    states.connected = ReadFirmware;
    states.disconnected = WaitForConnection;
    states.printing = InitializeCutter;
    states.eject = Eject;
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
    addState(FindMarkOriginX1, &OrlaCutter::enterFindMarkOriginX, &OrlaCutter::lineFindMarkOriginX1);
    addState(FindMarkOriginX2, &OrlaCutter::enterFindMarkOriginX, &OrlaCutter::lineFindMarkOriginX2);
    addState(FindMarkTop1, &OrlaCutter::enterFindMarkTop1, &OrlaCutter::lineFindMarkTop1);
    addState(FindMarkTop2, &OrlaCutter::enterFindMarkTop2, &OrlaCutter::lineFindMarkTop2);
    addState(FindMarkTop3, &OrlaCutter::enterFindMarkTop3, &OrlaCutter::lineFindMarkTop3);
    addState(PrepareCutPath, &OrlaCutter::enterPrepareCutPath);
    addState(Cutting, &OrlaCutter::enterCutting, &OrlaCutter::lineCutting);
    addState(DriftTest, &OrlaCutter::enterDriftTest, &OrlaCutter::lineDriftTest);
    addState(DriftTestFindMarkY, &OrlaCutter::enterDriftTestFindMarkY, &OrlaCutter::lineDriftTestFindMarkY);
    addState(DriftTestFindMarkX, &OrlaCutter::enterDriftTestFindMarkX, &OrlaCutter::lineDriftTestFindMarkX);
    addState(ScaleCalibration, &OrlaCutter::enterScaleCalibration, &OrlaCutter::lineScaleCalibration);
    addState(KnifeCalibration, &OrlaCutter::enterKnifeCalibration, &OrlaCutter::lineKnifeCalibration);
    addState(KnifeCalibrationSeek, &OrlaCutter::enterKnifeCalibrationSeek, &OrlaCutter::lineKnifeCalibrationSeek);

    addTransitions(WaitForConnection, {ReadFirmware});
    // The start-up and a hand-over that failed end with Eject: whatever sheet the cutter may hold
    // goes out first.
    addTransitions(ReadFirmware, {WaitForConnection, Idle, Eject});
    addTransitions(Idle, {WaitForConnection, InitializeCutter, PullManuallyPlacedPaper, Eject});
    addTransitions(InitializeCutter, {WaitForConnection, WaitForPushPaper});
    addTransitions(WaitForPushPaper, {WaitForConnection, WaitForPushPaper, PushPaper, Eject, Idle});
    addTransitions(PushPaper, {WaitForConnection, PushPaper, HandoverFeed, Eject});
    addTransitions(HandoverFeed, {WaitForConnection, HandoverFeed, HandoverCut, Eject});
    addTransitions(HandoverCut, {WaitForConnection, WaitForPaperCut});
    addTransitions(WaitForPaperCut, {WaitForConnection, StraightenPaper, Eject});
    addTransitions(PullManuallyPlacedPaper, {StraightenPaper, FindMarkOriginY});
    addTransitions(StraightenPaper, {WaitForConnection, FindMarkOriginY});
    addTransitions(FindMarkOriginY, {WaitForConnection, FindMarkOriginX1, Eject});
    addTransitions(FindMarkOriginX1, {WaitForConnection, FindMarkOriginX2, FindMarkOriginY, Eject});
    addTransitions(FindMarkOriginX2, {WaitForConnection, FindMarkTop1, Eject});
    addTransitions(FindMarkTop1, {WaitForConnection, FindMarkTop2, Eject});
    addTransitions(FindMarkTop2, {WaitForConnection, FindMarkTop3, Eject});
    addTransitions(FindMarkTop3, {WaitForConnection, Eject, PrepareCutPath});
    addTransitions(PrepareCutPath, {WaitForConnection, ScaleCalibration, Cutting});
    addTransitions(Cutting, {WaitForConnection, Eject, DriftTest});
    addTransitions(Eject, {WaitForConnection, Idle});
    addTransitions(DriftTest, {WaitForConnection, DriftTestFindMarkY});
    addTransitions(DriftTestFindMarkY, {WaitForConnection, Eject, DriftTestFindMarkX});
    addTransitions(DriftTestFindMarkX, {WaitForConnection, Eject});
    addTransitions(ScaleCalibration, {WaitForConnection, KnifeCalibration, Eject});
    addTransitions(KnifeCalibration, {WaitForConnection, Eject, KnifeCalibrationSeek});
    addTransitions(KnifeCalibrationSeek, {WaitForConnection, Cutting, Eject});

    setInitialState(WaitForConnection);
}

void OrlaCutter::pullManuallyPlacedPaper()
{
    post(PullManuallyPlacedPaper);
}

void OrlaCutter::requestDriftTest()
{
    m_driftTestRequested = true;
}

int OrlaCutter::sensorParameter() const
{
    return OrlaConfigImage::sensorParameter(m_config);
}

int OrlaCutter::knifeForce() const
{
    return OrlaConfigImage::force(m_config);
}

// ---- commands -----------------------------------------------------------------------------------

void OrlaCutter::penMove(int x, int y, bool down)
{
    sendCommand(QString("%1%2,%3;").arg(down ? "PD" : "PU").arg(y).arg(x));
}

void OrlaCutter::markSearch(int x1, int y1, int x2, int y2)
{
    sendCommand(QString("MK%1,%2,%3,%4,%5;").arg(y1).arg(x1).arg(y2).arg(x2).arg(sensorParameter()));
}

void OrlaCutter::setForce(int force)
{
    sendCommand(QString("FS%1;").arg(force));
    sendCommand(QString("VF%1;").arg(force));
}

void OrlaCutter::setSpeed(int speed)
{
    sendCommand(QString("VS%1;").arg(speed));
}

void OrlaCutter::setScale(int width, int height)
{
    sendCommand(QString("CMD:20,%1,%2;").arg(height).arg(width));
}

void OrlaCutter::readConfig()
{
    m_config.clear();
    for (int offset = 0; offset < OrlaConfigImage::imageSize; offset += 2)
        sendCommand(QString("CMD:11,%1;").arg(offset));
}

bool OrlaCutter::markSearchAround(const QPoint& pixel, int direction, int length)
{
    QPoint from;
    QPoint to;
    const QPoint knife(OrlaConfigImage::knifeX(m_config), OrlaConfigImage::knifeY(m_config));
    if (!OrlaScaleCalibration::searchLine(pixel, direction, length, knife, getStatusValue("cutterRotation").toDouble(),
                                          from, to))
        return false;
    markSearch(from.x(), from.y(), to.x(), to.y());
    return true;
}

// ---- start-up -----------------------------------------------------------------------------------

void OrlaCutter::resetSheet()
{
    m_feedRemaining = 0;
    m_markTop1 = m_markTop2 = m_markTop3 = 0;
    m_driftX = m_driftY = 0;
    m_scalePoints.clear();
    m_originAttempts = 0;
    m_scalePasses = 0;
    m_unknownPrinterState = -1;
}

void OrlaCutter::enterWaitForConnection()
{
    loseSheet("cutter: WaitForConnection");
    m_firmware.clear();
    m_config.clear();
    resetSheet();
    m_driftTestRequested = false;
    removeStatus("cutterDriftTest");
}

void OrlaCutter::enterReadFirmware()
{
    sendCommand("IN;");
    sendCommand("CMD:5;");
    readConfig();
    sendCommand("CMD:19;");
    awaitReply();
}

void OrlaCutter::lineReadFirmware(const QString& line)
{
    if (line.startsWith("FW")) {
        m_firmware = line.mid(2);
        qCDebug(velaCutter, "CutterFirmware: %s", qPrintable(m_firmware));
        setStatus("cutterFirmware", m_firmware);
        publishStatus();
    } else if (line.startsWith("XP")) {
        takeScale(line);
        qCDebug(velaCutter, "KNIFE OLD: %d %d", OrlaConfigImage::knifeX(m_config), OrlaConfigImage::knifeY(m_config));
        publishStatus();
    } else if (line.startsWith("EEP")) {
        if (OrlaConfigImage::isComplete(m_config))
            return;
        bool ok = false;
        const uint word = line.mid(3).toUInt(&ok);
        if (!ok) {
            // The knife offset and force come from these words: read them all again.
            qCWarning(velaCutter, "OrlaCutter::stateReadFirmware() configuration word '%s' is no number, reading again",
                      qPrintable(line));
            postDelayed(WaitForConnection, timing().configRetryMs);
            return;
        }
        OrlaConfigImage::appendWord(m_config, quint16(word & 0xffff));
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

// "XP" a "," b: the scale of the y axis, then that of the x axis, each after a three-character
// label; the status keeps them x first.
void OrlaCutter::takeScale(const QString& line)
{
    const QString a = line.mid(3).section(QLatin1Char(','), 0, 0);
    const QString b = line.section(QLatin1Char(','), 1).mid(3);
    setStatus("cutterScale", QString("%1,%2").arg(b, a));
    qCDebug(velaCutter, "cutterScale %d,%d", b.toInt(), a.toInt());
}

void OrlaCutter::enterIdle()
{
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
    setSpeed(settings()->stickerCutterSpeed());
    setForce(knifeForce());
    penMove(-8000, 0, false);
    sendCommand("PG;");
    penMove(7000, 0, false);
    sendCommand("PG;");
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
    m_unknownPrinterState = state;
}

void OrlaCutter::enterWaitForPushPaper()
{
    beginHandOver();
    const int state = getPrinterState();
    if (handOverFailed(state))
        return;
    // Come for a sheet the printer was said to print, which is no longer there.
    if (nothingToTakeOver(state)) {
        post(Idle);
        return;
    }
    switch (state) {
    case printerBusy:
        qCDebug(velaCutterPoll, "Still busy...");
        break;
    case printerPrinting:
        qCDebug(velaCutterPoll, "Still printing...");
        break;
    case printerSheetWaiting:
        startFeedPaper();
        break;
    case printerFeeding:
        m_unknownPrinterState = -1;
        takeSheetOver();
        feedPaper(115);
        setSpeed(1);
        post(PushPaper);
        return;
    default:
        reportUnknownPrinterState(state, QString("stateWaitForPaperPush: unknown printerState: %1 ???").arg(state));
        postDelayed(WaitForPushPaper, timing().printerPollMs);
        return;
    }
    m_unknownPrinterState = -1;
    postDelayed(WaitForPushPaper, timing().printerPollMs);
}

void OrlaCutter::enterPushPaper()
{
    const int state = getPrinterState();
    if (handOverFailed(state))
        return;
    if (state != printerFeeding) {
        reportUnknownPrinterState(state, QString("PushPaper: unknown cutModeStatus: %1 ???").arg(state));
        postDelayed(PushPaper, timing().printerPollMs);
        return;
    }
    m_unknownPrinterState = -1;
    m_feedRemaining = 20.0;
    post(HandoverFeed);
}

void OrlaCutter::enterHandoverFeed()
{
    const int state = getPrinterState();
    if (handOverFailed(state))
        return;
    if (state != printerFeeding) {
        reportUnknownPrinterState(state, QString("HandoverFeed: unknown cutModeStatus: %1 ???").arg(state));
        postDelayed(HandoverFeed, timing().handoverRetryMs);
        return;
    }
    m_unknownPrinterState = -1;
    if (m_feedRemaining <= 0.1) {
        post(HandoverCut);
        return;
    }
    // The printer pushes and the cutter pulls the sheet in step.
    const double step = qMin(m_feedRemaining, 5.0);
    m_feedRemaining -= step;
    feedPaper(int(step));
    sendCommand("PG;");
    penMove(0, int(step * 10 / 0.254), false);
    post(HandoverFeed);
}

void OrlaCutter::enterHandoverCut()
{
    endHandOver();
    cutPaper();
    sendCommand("PG;");
    postDelayed(WaitForPaperCut, timing().paperCutMs);
}

void OrlaCutter::enterWaitForPaperCut()
{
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
    setSpeed(settings()->stickerCutterSpeed());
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

void OrlaCutter::enterPullManuallyPlacedPaper()
{
    qCDebug(velaCutter, "%s", QByteArray(103, '*').constData());
    removeStatus("cutterDriftTest");
    setSpeed(settings()->stickerCutterSpeed());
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
    markSearch(0, 0, 0, 400);
    awaitReply();
}

void OrlaCutter::lineFindMarkOriginY(const QString& line)
{
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        postDelayed(Eject, timing().markFailureMs);
        break;
    case MarkReply::Found:
        // The pen stays where the sensor saw the mark: that row becomes the origin.
        sendCommand("PG;");
        post(FindMarkOriginX1);
        break;
    case MarkReply::Other:
        break;
    }
}

void OrlaCutter::enterFindMarkOriginX()
{
    sendCommand("IN;");
    markSearch(0, -120, int(settings()->stickerNoseWidth() * k), -120);
    awaitReply();
}

void OrlaCutter::lineFindMarkOriginX1(const QString& line)
{
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        qCWarning(velaCutter, "********************* ICH HABE DIE ORIGIN X1 NICHT GEFUNDEN, NEU VERSUCHEN "
                              "***************************");
        // A sheet lying so that the sensor never finds the corner would otherwise be searched
        // for ever.
        if (++m_originAttempts >= originRetries) {
            qCWarning(velaCutter, "OrlaCutter::stateFindMarkOriginX1() origin not found %d times, ejecting the sheet",
                      m_originAttempts);
            postDelayed(Eject, timing().markFailureMs);
            break;
        }
        penMove(0, 0, false);
        post(FindMarkOriginY);
        break;
    case MarkReply::Found:
        qCDebug(velaCutter, "********************* ICH HABE ORIGIN X1 GEFUNDEN: %3d     ***************************",
                found.x());
        post(FindMarkOriginX2);
        break;
    case MarkReply::Other:
        break;
    }
}

void OrlaCutter::lineFindMarkOriginX2(const QString& line)
{
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        qCWarning(velaCutter,
                  "********************* ICH HABE DIE ORIGIN X2 NICHT GEFUNDEN ***************************");
        postDelayed(Eject, timing().markFailureMs);
        break;
    case MarkReply::Found:
        qCDebug(velaCutter, "********************* ICH HABE ORIGIN X2 GEFUNDEN: %3d     ***************************",
                found.x());
        penMove(found.x(), 0, false);
        sendCommand("PG;");
        post(FindMarkTop1);
        break;
    case MarkReply::Other:
        break;
    }
}

// Where the searches for the three marks along the top run, in steps from the origin.
int OrlaCutter::topSearchX(int mark) const
{
    VelaSettings* s = settings();
    const int printWidth = VelaPrinter::printSize().width();
    switch (mark) {
    case 1:
        return int((s->stickerNoseStrength() + s->stickerNoseTopWidth() / 2) * k);
    case 2:
        return int((printWidth / 2 - s->stickerNoseWidth()) * k);
    default:
        return int((printWidth - s->stickerNoseTopWidth() / 2 - s->stickerNoseWidth()) * k);
    }
}

int OrlaCutter::topSearchY() const
{
    return int(-settings()->stickerNoseHeight() * k - 40);
}

void OrlaCutter::searchTopMark(int x, int y)
{
    sendCommand("IN;");
    markSearch(x, y, x, y + 400);
    awaitReply();
}

void OrlaCutter::enterFindMarkTop1()
{
    searchTopMark(topSearchX(1), topSearchY());
}

void OrlaCutter::enterFindMarkTop2()
{
    searchTopMark(topSearchX(2), topSearchY());
}

void OrlaCutter::enterFindMarkTop3()
{
    // The sheet's slope so far says where the third mark lies.
    const int y = int(2 * (m_markTop2 - m_markTop1) - (settings()->stickerNoseHeight() * k + 40));
    searchTopMark(topSearchX(3), y);
}

bool OrlaCutter::takeTopMark(const QString& line, int& mark)
{
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        postDelayed(Eject, timing().markFailureMs);
        return false;
    case MarkReply::Found:
        mark = found.y();
        return true;
    case MarkReply::Other:
        break;
    }
    return false;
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
    VelaSettings* s = settings();
    // The angle comes from the two outer top marks, over the distance their searches lay apart.
    const double dy = m_markTop3 - m_markTop1;
    const double dx = topSearchX(3) - topSearchX(1);
    const double angle = qRadiansToDegrees(std::atan(dy / dx));
    setStatus("cutterRotation", angle);
    // The origin lies on the sheet, turned with it, the nose's width and height away from the
    // corner the sensor found; the knife offset lies in the cutter's own axes.
    const QPointF nose = QTransform().rotate(angle).map(
        QPointF(int(s->stickerNoseWidth() * k), int(s->stickerNoseHeight() * k)));
    m_paperOffsetX = -(OrlaConfigImage::knifeX(m_config) + int(roundHalfUp(nose.x())));
    m_paperOffsetY = -(OrlaConfigImage::knifeY(m_config) + int(roundHalfUp(nose.y())));
    qCDebug(velaCutter, "Mark-Delta: %g,%g -> Angle: %g°, Paper-Offset: %3d,%3d", dx, dy, angle, m_paperOffsetX,
            m_paperOffsetY);
    registerTopMarks(angle);
    penMove(m_paperOffsetX, m_paperOffsetY, false);
    sendCommand("PG;");
    const KAV_StickerCutPath path = cutPath();
    const int force = knifeForce();
    m_cutCommands = path.getCutCommands(QSizeF(k, k), QString::number(force),
                                        QString::number(int(roundHalfUp(force * 0.5))), angle);
    if (path.description() == "CALIBRATION")
        post(ScaleCalibration);
    else
        post(Cutting);
}

// The three top marks lie on one line of the sheet: the middle one's distance from the line
// through the outer two is the residual of the fit.
void OrlaCutter::registerTopMarks(double angle)
{
    const QPointF first(topSearchX(1), m_markTop1);
    const QPointF middle(topSearchX(2), m_markTop2);
    const QPointF last(topSearchX(3), m_markTop3);
    const double residual = VelaMarkFit::lineResidualPixels(first, middle, last, k);
    registerSheet(QStringLiteral("%1,%2,%3,%4,%5,%6")
                      .arg(first.x()).arg(first.y()).arg(middle.x()).arg(middle.y()).arg(last.x()).arg(last.y()),
                  angle, residual * VelaMarkFit::metresPerPixel,
                  QStringLiteral("%1,%2").arg(OrlaConfigImage::knifeX(m_config)).arg(OrlaConfigImage::knifeY(m_config)));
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
    setCutPath(KAV_StickerCutPath());
    m_cutCommands.clear();
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineCutting(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    finishSheet();
    if (m_driftTestRequested) {
        m_driftTestRequested = false;
        post(DriftTest);
        return;
    }
    post(Eject);
}

void OrlaCutter::enterEject()
{
    // A sheet of the queue still held here was not cut: its marks were not found.
    rejectSheet("cutter: marks not found");
    setSpeed(600);
    sendCommand("CMD:3;");
    sendCommand("PG;");
    penMove(7000, 0, false);
    penMove(7000, 8000, false);
    QThread::msleep(ulong(timing().ejectSettleMs));
    for (int i = 0; i < 2; ++i) {
        QThread::msleep(ulong(timing().ejectPushMs));
        sendCommand(QString("CMD:18,%1;").arg(200));
    }
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineEject(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    releaseSheet();
    post(Idle);
}

// ---- calibration --------------------------------------------------------------------------------

void OrlaCutter::enterScaleCalibration()
{
    m_scalePoints.clear();
    m_scalePasses = 0;
    sendCommand("IN;");
    setScale(1000, 1000);
    sendCommand("CMD:19;");
    awaitReply();
}

void OrlaCutter::lineScaleCalibration(const QString& line)
{
    QPoint found;
    const MarkReply mark = markReply(line, found);
    if (mark == MarkReply::Failed) {
        qCWarning(velaCutter, "SCALEPOINT %d: NOT FOUND MARK!", int(m_scalePoints.size()));
        post(Eject);
        return;
    }
    if (mark == MarkReply::Found) {
        m_scalePoints << found;
    } else if (line.startsWith("XP")) {
        qCDebug(velaCutter, "%s", QByteArray(107, '-').constData());
        takeScale(line);
    } else {
        qCDebug(velaCutter, "SCALE TEST LINE: '%s'", qPrintable(line));
        return;
    }
    const int next = int(m_scalePoints.size()) / 2;
    if (next < OrlaScaleCalibration::searchCount) {
        const OrlaScaleCalibration::Search search = OrlaScaleCalibration::search(next);
        markSearchAround(search.pixel, search.direction, OrlaScaleCalibration::searchLength);
        return;
    }
    finishScalePass();
}

void OrlaCutter::finishScalePass()
{
    const OrlaScaleCalibration measurement(m_scalePoints, getStatusValue("cutterRotation").toDouble());
    m_scalePoints.clear();
    ++m_scalePasses;
    measurement.log();
    const QStringList old = getStatusValue("cutterScale").toString().split(QLatin1Char(','));
    const double oldWidth = old.value(0).toDouble();
    const double oldHeight = old.value(1).toDouble();
    // Only a pass at the plain scale measures the cutter's own error. The second pass checks the
    // fix, whatever it was, and ends the measurement.
    if (std::fabs(oldWidth - 1000) >= 0.001 || std::fabs(oldHeight - 1000) >= 0.001 || m_scalePasses >= 2) {
        post(KnifeCalibration);
        return;
    }
    const QPoint fix = measurement.fix();
    qCDebug(velaCutter, "FIX:  %d,%d", fix.x(), fix.y());
    qCDebug(velaCutter, "Old CutterScale: %d,%d", int(roundHalfUp(oldWidth)), int(roundHalfUp(oldHeight)));
    qCDebug(velaCutter, "New CutterScale: %d,%d", fix.x(), fix.y());
    setScale(fix.x(), fix.y());
    sendCommand("CMD:19;");
}

void OrlaCutter::enterKnifeCalibration()
{
    const OrlaKnifeCalibration knife(settings()->stickerNoseWidth(), settings()->stickerNoseHeight());
    setForce(knifeForce());
    const QList<QPoint> outline = knife.cutOutline();
    for (int i = 0; i < outline.size(); ++i)
        penMove(outline.at(i).x(), outline.at(i).y(), i > 0);
    penMove(0, 3600, false);
    sendCommand("CMD:13;");
    awaitWork();
}

void OrlaCutter::lineKnifeCalibration(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    // The sensor reads the fresh cut only after the cutter has settled.
    QThread::msleep(ulong(timing().knifeCutSettleMs));
    post(KnifeCalibrationSeek);
}

void OrlaCutter::enterKnifeCalibrationSeek()
{
    m_scalePoints.clear();
    const OrlaKnifeCalibration knife(settings()->stickerNoseWidth(), settings()->stickerNoseHeight());
    for (const QLine& search : knife.searchLines()) {
        for (int twice = 0; twice < 2; ++twice)
            markSearch(search.x1(), search.y1(), search.x2(), search.y2());
    }
    awaitReply();
}

void OrlaCutter::lineKnifeCalibrationSeek(const QString& line)
{
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        qCWarning(velaCutter, "SCALEPOINT %d: NOT FOUND MARK!", int(m_scalePoints.size()));
        post(Eject);
        break;
    case MarkReply::Found:
        qCDebug(velaCutter, "SCALEPOINT %d: %d,%d", int(m_scalePoints.size()), found.x(), found.y());
        m_scalePoints << found;
        break;
    case MarkReply::Other:
        if (line.startsWith("GP"))
            post(Cutting);
        break;
    }
    if (m_scalePoints.size() == 16)
        writeKnifeOffset(m_scalePoints);
}

void OrlaCutter::writeKnifeOffset(const QList<QPoint>& found)
{
    const OrlaKnifeCalibration knife(settings()->stickerNoseWidth(), settings()->stickerNoseHeight());
    const int oldX = OrlaConfigImage::knifeX(m_config);
    const int oldY = OrlaConfigImage::knifeY(m_config);
    const OrlaKnifeCalibration::Result result = knife.evaluate(found, oldX, oldY);
    m_scalePoints.clear();
    qCDebug(velaCutter, "KNIFE OLD: %d %d", oldX, oldY);
    qCDebug(velaCutter, "KNIFE NEW: %d %d", result.knifeX, result.knifeY);
    qCDebug(velaCutter, "OFFSET:    %d %d", result.offsetX, result.offsetY);
    OrlaConfigImage::setKnife(m_config, result.knifeX, result.knifeY);
    for (int offset = 0; offset < OrlaConfigImage::imageSize; offset += 2)
        sendCommand(QString("CMD:12,%1,%2;").arg(offset).arg(OrlaConfigImage::wordAt(m_config, offset)));
    // The sheet was placed with the old offset; the rest of it is cut with the new one.
    penMove(result.offsetX, result.offsetY, false);
    sendCommand("PG;");
    sendCommand("CMD:13;");
}

// ---- drift test ---------------------------------------------------------------------------------

void OrlaCutter::enterDriftTest()
{
    for (int i = 0; i < 10; ++i) {
        penMove(0, 3000, false);
        penMove(0, 0, false);
    }
    penMove(0, 0, false);
    sendCommand("CMD:13;");
}

void OrlaCutter::lineDriftTest(const QString& line)
{
    if (line.startsWith("GP"))
        postDelayed(DriftTestFindMarkY, timing().driftPauseMs);
}

void OrlaCutter::enterDriftTestFindMarkY()
{
    m_driftX = m_driftY = driftUnset;
    searchDriftMarkY();
}

// From beside the sheet's corner towards it: the mark lies where the origin search found it,
// unless the sheet has moved since.
void OrlaCutter::searchDriftMarkY()
{
    const int x = -120 - m_paperOffsetX;
    const int y = -120 - m_paperOffsetY;
    penMove(x, y, false);
    sendCommand("IN;");
    markSearch(x, y, x, 120 - m_paperOffsetY);
}

void OrlaCutter::lineDriftTestFindMarkY(const QString& line)
{
    qCDebug(velaCutter, "DRIFTY TEST LINE: '%s'", qPrintable(line));
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        qCDebug(velaCutter, "DRIFT TEST NOT FOUND MARK Y!");
        postDelayed(Eject, timing().markFailureMs);
        break;
    case MarkReply::Found: {
        const bool first = m_driftY == driftUnset;
        m_driftY = m_paperOffsetY + found.y();
        if (first) {
            searchDriftMarkY();
        } else {
            m_driftX = driftUnset;
            postDelayed(DriftTestFindMarkX, timing().driftPauseMs);
        }
        break;
    }
    case MarkReply::Other:
        break;
    }
}

void OrlaCutter::enterDriftTestFindMarkX()
{
    const int x = -120 - m_paperOffsetX;
    const int y = -120 - m_paperOffsetY;
    penMove(x, y, false);
    sendCommand("IN;");
    markSearch(x, y, 120 - m_paperOffsetX, y);
}

void OrlaCutter::lineDriftTestFindMarkX(const QString& line)
{
    qCDebug(velaCutter, "DRIFTX TEST LINE: '%s'", qPrintable(line));
    QPoint found;
    switch (markReply(line, found)) {
    case MarkReply::Failed:
        qCDebug(velaCutter, "DRIFT TEST NOT FOUND MARK X!");
        postDelayed(Eject, timing().markFailureMs);
        break;
    case MarkReply::Found: {
        const bool first = m_driftX == driftUnset;
        m_driftX = m_paperOffsetX + found.x();
        if (first) {
            enterDriftTestFindMarkX();
            break;
        }
        qCDebug(velaCutter, "DRIFT TEST FOUND MARK! Drift: %d,%d", m_driftX, m_driftY);
        setStatus("cutterDriftTest", QString("%1mm, %2mm").arg(m_driftX / 40.0).arg(m_driftY / 40.0));
        publishStatus();
        post(Eject);
        break;
    }
    case MarkReply::Other:
        break;
    }
}
