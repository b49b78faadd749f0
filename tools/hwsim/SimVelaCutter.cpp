/*
 * Plays the cutter's end of the line protocol against a model of one sheet of paper. Each command
 * enters through execute(), which first runs the control commands waiting for that moment, then
 * lets an open lid or failed power swallow the command, and only then hands it to the sheet and
 * motion handlers. A sheet passes from LOAD through takeSheet() and feed() to eject(), where the
 * strokes collected by the knife become a cut report. Nearly all handlers share m_sheet, which is
 * replaced by an empty record when the sheet leaves. Sensing and calibration need a fed sheet, so
 * FEED has to come before them.
 */
#include "SimVelaCutter.h"

#include "SimCutReport.h"
#include "SimIntegerPair.h"
#include "SimPaperPath.h"
#include "SimRegistrationMarks.h"

#include <QHash>
#include <QJsonArray>
#include <QtMath>

#include <cmath>

namespace {

// Has to stay a multiple of 16, because sendEeprom() sends the image in lines of 16 bytes: 64
// bytes make four lines.
constexpr int eepromSize = 64;
// Steps per thousand pixels: 12.0 * 1000 = 12000, which fits the signed 16-bit field it is stored
// in.
constexpr int resolution = int(SimVelaCutter::stepsPerPixel * 1000);
// Where the canvas origin of a fed sheet lies, in knife steps, and how far it strays.
const QPointF homeOrigin(2400, 1800);
constexpr double placementJitterMillimetres = 2.0;
constexpr double maxAngleDegrees = 1.0;
// The blade trails the holder by 2.8 print pixels.
constexpr double bladeTrailPixels = 2.8;
constexpr double samplePixels = 0.5;
// The share of the printed line the knife has gone along when the sticker counts as cut out.
constexpr double cutOutCoverage = 0.95;

// The types go out in hexadecimal without leading zeros, so 0x0b appears in an event line as "B".
constexpr int eventPowerOn = 0x01;
constexpr int eventSheetMetrics = 0x0b;
constexpr int eventSheetCut = 0x21;
constexpr int eventCalibrated = 0x30;
constexpr int eventLidOpen = 0x41;
constexpr int eventPowerFail = 0x42;
constexpr int eventFeedError = 0x51;

// Stores the low byte first, negative values in two's complement: -150 is 0xff6a and becomes the
// bytes 6a ff. The value has to fit in 16 signed bits, and offset + 1 has to lie within the image.
void putInt16(QByteArray& image, int offset, int value)
{
    const quint16 bits = quint16(qint16(value));
    image[offset] = char(bits & 0xff);
    image[offset + 1] = char(bits >> 8);
}

} // namespace

// The knife gets its lengths in steps: 2.8 pixels * 12 = 33.6 for the trail and 0.5 * 12 = 6 for
// the sampling. Seeding the generator makes a run with the same seed and the same feeds place its
// sheets alike. The moment names have to match the ones given to reach(), or a command armed for
// them would not be found.
SimVelaCutter::SimVelaCutter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                             SimPaperPath* paperPath, QObject* parent)
    : SimLineDevice(root, identity, settings.outputDir, parent)
    , m_settings(settings)
    , m_random(settings.seed)
    , m_knife(bladeTrailPixels * stepsPerPixel, samplePixels * stepsPerPixel)
    , m_moments({QStringLiteral("load"), QStringLiteral("hold"), QStringLiteral("feed"), QStringLiteral("edges"),
                 QStringLiteral("marks"), QStringLiteral("cutting"), QStringLiteral("cut-out"), QStringLiteral("eject"),
                 QStringLiteral("ejected")})
{
    connect(paperPath, &SimPaperPath::sheetCut, this,
            [this](const QImage& sheet, double, int printerSheet) { takeSheet(sheet, printerSheet); });
    // The log starts with three power-on events, 30, 20 and 10 days old and numbered 1 to 3, so a
    // host that reads it before any sheet was handled still gets entries.
    const QDateTime factory = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < 3; ++i)
        m_events << Event{m_nextEvent++, eventPowerOn, factory.addDays(qint64(i) * 10), QStringLiteral("000000")};
}

// Runs the commands armed for this moment to their end before the caller goes on. A fault set here
// is therefore already in force when execute() checks the lid and the power for the very protocol
// command that brought the moment. The commands' output is dropped; a refusal only reaches the
// log.
void SimVelaCutter::reach(const QString& moment)
{
    for (const QStringList& command : m_moments.take(moment)) {
        QStringList output;
        QString error;
        qInfo("cutter: at %s: %s", qPrintable(moment), qPrintable(command.join(QLatin1Char(' '))));
        if (!control(command, output, error))
            qWarning("cutter: at %s: '%s' refused: %s", qPrintable(moment), qPrintable(command.join(QLatin1Char(' '))),
                     qPrintable(error));
    }
}

// The order matters: moments first, then the fault check, then the command itself. Sheet commands
// are tried before motion commands, and what neither knows passes without a reply.
void SimVelaCutter::execute(const QString& command)
{
    if (command.isEmpty())
        return;
    // These moments mean that the command has arrived, not that it succeeded: MARK reaches "marks"
    // without a sheet, and with the lid open too.
    static const QHash<QString, QString> moments = {
        {QStringLiteral("LOAD"), QStringLiteral("load")},  {QStringLiteral("HOLD"), QStringLiteral("hold")},
        {QStringLiteral("FEED"), QStringLiteral("feed")},  {QStringLiteral("EDGE"), QStringLiteral("edges")},
        {QStringLiteral("MARK"), QStringLiteral("marks")}, {QStringLiteral("EJECT"), QStringLiteral("eject")}};
    if (moments.contains(command))
        reach(moments.value(command));
    // Comes once per sheet and before the knife is lowered. With "at cutting fault lid-open"
    // armed, the first PD sets cutStarted, the fault opens the lid, and the check below returns:
    // the knife stays up and PD gets no answer.
    if (command == QLatin1String("PD") && m_sheet.fed && !m_sheet.cutStarted) {
        m_sheet.cutStarted = true;
        reach(QStringLiteral("cutting"));
    }
    // Refused commands get no reply at all. With the lid open the unit still answers HAHN; after a
    // power failure it does not even do that.
    if (m_powerFailed || (m_lidOpen && command != QLatin1String("HAHN")))
        return;
    if (command == QLatin1String("HAHN")) {
        reply(QStringLiteral("BEAK"));
    } else if (command == QLatin1String("INIT")) {
        m_knife.penUp();
        reply(QStringLiteral("INIT=OK"));
    } else if (command == QLatin1String("VER")) {
        reply(QStringLiteral("VER:VelaSim 2.4.1"));
    } else if (command == QLatin1String("EEP")) {
        sendEeprom();
    } else if (command.startsWith(QLatin1String("DAT="))) {
        setClock(command.mid(4));
    } else if (command.startsWith(QLatin1String("EVT"))) {
        // A plain "EVT" leaves an empty text, which toInt() turns into 0, and that asks for the
        // whole log; "EVT5" asks for the last five events.
        sendEvents(command.mid(3).toInt());
    } else if (command == QLatin1String("FMT")) {
        // Only the entries go; m_nextEvent runs on, so later events do not start again at number
        // 1.
        m_events.clear();
    } else if (command == QLatin1String("OFF")) {
        m_knife.penUp();
        reply(QStringLiteral("OFF=OK"));
    } else if (command.size() == 3 && command.startsWith(QLatin1String("SM"))) {
        scan(command.mid(2));
    } else if (!executeSheetCommand(command) && executeMotion(command) && m_sheet.fed) {
        // Counts motion commands after they were carried out, an unreadable MV included, since
        // executeMotion() returns true for that as well. By the time checkCutOut() measures, PU
        // has already ended the stroke.
        ++m_sheet.commands;
        if (command == QLatin1String("PU"))
            checkCutOut();
    }
    // Commands that only set the unit up (GD, MZ, ML, GU, EU, PMSX=1, ...) have no reply.
}

// The moment the knife has gone round the printed line, known as it comes up; measured only while
// a command waits for it.
void SimVelaCutter::checkCutOut()
{
    // Building the report compares the whole picture with the strokes, so the cheap tests come
    // first. The cutOut flag keeps the moment to once per sheet.
    if (!m_sheet.cutStarted || m_sheet.cutOut || !m_moments.isArmed(QStringLiteral("cut-out")))
        return;
    // Uses strokes() and not takeStrokes(), because finishSheet() still needs the same strokes for
    // the final report.
    if (SimCutReport(sheetAsHeld(), m_sheet.placement, m_knife.strokes()).lineCoverage() < cutOutCoverage)
        return;
    m_sheet.cutOut = true;
    reach(QStringLiteral("cut-out"));
}

// The result says whether the command was recognised, not whether it worked: a FEED that jams
// still returns true. On false, execute() goes on to executeMotion().
bool SimVelaCutter::executeSheetCommand(const QString& command)
{
    if (command == QLatin1String("LOAD")) {
        // Sends no reply here; it only lets takeSheet() accept the next sheet the printer cuts
        // off.
        m_loading = true;
    } else if (command == QLatin1String("HOLD")) {
        reply(QStringLiteral("HOLD=OK"));
    } else if (command == QLatin1String("PG")) {
        reply(QStringLiteral("GP=OK"));
    } else if (command.startsWith(QLatin1String("PS="))) {
        m_paperSize = command.mid(3).toInt();
    } else if (command.startsWith(QLatin1String("FLIP"))) {
        // Toggles, so two flips bring the sheet back to how it was. The answer is the same with no
        // sheet in the unit.
        if (m_sheet.present)
            m_sheet.flipped = !m_sheet.flipped;
        reply(QStringLiteral("FLIP=OK"));
    } else if (command == QLatin1String("FEED")) {
        feed();
    } else if (command == QLatin1String("EDGE")) {
        findEdges();
    } else if (command == QLatin1String("MARK")) {
        findMarks();
    } else if (command == QLatin1String("CAL")) {
        calibrate();
    } else if (command == QLatin1String("EJECT")) {
        eject();
        // By now the report is written, the answer is sent and m_sheet is empty, while commands
        // armed for "eject" ran in execute() with the sheet still held.
        reach(QStringLiteral("ejected"));
    } else {
        return false;
    }
    return true;
}

// Returns true for every motion command it recognises, even with bad coordinates. The knife also
// moves without a sheet; strokes made that way are thrown away by feed() or eject().
bool SimVelaCutter::executeMotion(const QString& command)
{
    if (command == QLatin1String("PU")) {
        m_knife.penUp();
        reply(QStringLiteral("PU=OK"));
    } else if (command == QLatin1String("PD")) {
        m_knife.penDown();
        reply(QStringLiteral("PD=OK"));
        // Called for each PD on a fed sheet, with the sheet's number, after PD has been answered.
        // Lowering the knife with no fed sheet does not set off an armed unplug.
        if (m_sheet.fed)
            unplugIfArmed(m_sheet.number);
    } else if (command.startsWith(QLatin1String("PWM="))) {
        m_knife.setForce(command.mid(4).toInt());
        reply(QStringLiteral("PWM=OK"));
    } else if (command.startsWith(QLatin1String("MV"))) {
        int x = 0;
        int y = 0;
        // "MV120,40" hands "120,40" to the parser. Unreadable coordinates leave the knife where it
        // is.
        if (!parseIntegerPair(command.mid(2), x, y)) {
            reply(QStringLiteral("MV=ERR"));
            return true;
        }
        m_knife.moveTo(QPointF(x, y));
        reply(QStringLiteral("MV=OK"));
    } else {
        return false;
    }
    return true;
}

// Builds the image anew on each request, so a serial number or knife error changed over the
// control channel shows at the next read. Bytes without a field stay zero. The lines are labelled
// by address: EEP00, EEP10, EEP20 and EEP30, each with 32 hex digits, then EEP=OK.
void SimVelaCutter::sendEeprom()
{
    QByteArray image(eepromSize, '\0');
    image.replace(0, 6, QByteArray("VELA\x02\x01", 6));
    // Padding and cutting to exactly 12 characters keeps the image at its size; a longer or
    // shorter replacement would shift the fields behind it. " VS-4711-C" has 10 characters and
    // gets two blanks.
    image.replace(6, 12, (QLatin1Char(' ') + m_settings.serial).leftJustified(12, QLatin1Char(' '), true).toLatin1());
    // Only the stored offset carries the error: with an error of 5 in x, -150 is stored as -145.
    // The sensor readings and CAL go by the true offset, so a calibrating host can discover the
    // difference.
    putInt16(image, 26, trueKnifeX + m_settings.eepromKnifeError.x());
    putInt16(image, 28, trueKnifeY + m_settings.eepromKnifeError.y());
    putInt16(image, 36, resolution);
    putInt16(image, 38, resolution);
    for (int address = 0; address < eepromSize; address += 16)
        reply(QStringLiteral("EEP%1=%2")
                  .arg(address, 2, 16, QLatin1Char('0'))
                  .arg(QString::fromLatin1(image.mid(address, 16).toHex().toUpper())));
    reply(QStringLiteral("EEP=OK"));
}

void SimVelaCutter::setClock(const QString& text)
{
    const QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid()) {
        reply(QStringLiteral("DAT=ERR"));
        return;
    }
    // The machine's own clock is left alone; the unit only remembers the difference in seconds. A
    // time ten minutes ahead gives 600, which addEvent() adds to each new entry. Entries already
    // logged keep their times.
    m_clockOffset = QDateTime::currentDateTime().secsTo(time);
    reply(QStringLiteral("DAT=OK"));
}

void SimVelaCutter::sendEvents(int count)
{
    // Sends the newest count entries, oldest first. With five entries, a count of 2 starts at
    // index 3. Zero, a negative count or one beyond the log's size sends everything.
    const int first = count > 0 ? qMax(0, m_events.size() - count) : 0;
    for (int i = first; i < m_events.size(); ++i) {
        const Event& event = m_events.at(i);
        // The first entry of a fresh log reads "EVT0001:1,", then its time and ",000000". Number
        // and type are hexadecimal, and toUpper() turns their letters into capitals.
        reply(QStringLiteral("EVT%1:%2,%3,%4")
                  .arg(event.number, 4, 16, QLatin1Char('0'))
                  .arg(event.type, 0, 16)
                  .arg(event.time.toString(QStringLiteral("yyyyMMddHHmmss")), event.parameter)
                  .toUpper());
    }
    reply(QStringLiteral("EVT=OK"));
}

// The mask keeps the number within the four hex digits of an event line: 0xffff is followed by 0.
void SimVelaCutter::addEvent(int type, const QString& parameter)
{
    m_events << Event{m_nextEvent++ & 0xffff, type, QDateTime::currentDateTime().addSecs(m_clockOffset), parameter};
}

// Runs when the printer cuts a sheet off. One LOAD admits one sheet; the flag is cleared at once,
// so the next sheet falls out unless LOAD comes again.
void SimVelaCutter::takeSheet(const QImage& sheet, int printerSheet)
{
    if (!m_loading) {
        qInfo("cutter: a sheet left the printer without LOAD and fell out");
        return;
    }
    m_loading = false;
    // Starting from an empty record keeps flags, command count and mark angle of the previous
    // sheet from leaking into this one.
    m_sheet = Sheet();
    m_sheet.present = true;
    m_sheet.printed = sheet;
    // Counts the sheets this cutter has taken, from 1, while printerSheet is the number the
    // printer gave; the report names its sheet by the first and carries the second.
    m_sheet.number = ++m_sheets;
    m_sheet.printerSheet = printerSheet;
    qInfo("cutter: took sheet %d from the printer", m_sheet.number);
}

void SimVelaCutter::feed()
{
    // The armed failure is spent only on a sheet that is there. FEED without one answers NOPAPER
    // and leaves the failure armed.
    if (m_failFeed && m_sheet.present) {
        m_failFeed = false;
        // Has to come before dropSheet(), which resets the sheet's number to 0.
        addEvent(eventFeedError, QStringLiteral("%1").arg(m_sheet.number, 6, 10, QLatin1Char('0')));
        dropSheet(QStringLiteral("feed failure"));
        reply(QStringLiteral("FEED=ERR:JAM"));
        return;
    }
    if (!m_sheet.present) {
        reply(QStringLiteral("FEED=ERR:NOPAPER"));
        return;
    }
    // Drawn at each FEED, so in random mode a sheet fed twice lies differently the second time,
    // and positions measured before no longer hold.
    m_sheet.placement = nextPlacement();
    m_sheet.fed = true;
    // Only what the knife does to this sheet counts for it.
    m_knife.takeStrokes();
    reply(QStringLiteral("FEED=OK"));
}

// A fixed placement draws nothing from m_random, so sheets fed after "place random" go on with the
// seeded sequence where it stopped.
SimSheetPlacement SimVelaCutter::nextPlacement()
{
    if (m_placementFixed)
        return SimSheetPlacement::shifted(homeOrigin, m_fixedShiftMillimetres, m_fixedAngleDegrees, stepsPerPixel);
    const double jitterSteps = placementJitterMillimetres * SimSheetPlacement::pixelsPerMillimetre * stepsPerPixel;
    return SimSheetPlacement::random(m_random, homeOrigin, jitterSteps, maxAngleDegrees, stepsPerPixel);
}

// Mirroring along both axes is a half turn, so a flipped sheet is upside down and not a mirror
// image. Everything that looks at the print goes through here and m_sheet.printed stays as it
// came.
QImage SimVelaCutter::sheetAsHeld() const
{
    return m_sheet.flipped ? m_sheet.printed.mirrored(true, true) : m_sheet.printed;
}

// Turns a canvas position into knife steps and takes the true offset away. A point at knife
// position 2400,1800 reads as 2550,1716, because 2400 + 150 = 2550 and 1800 - 84 = 1716; a host
// that adds -150,84 is back at 2400,1800.
QPoint SimVelaCutter::sensorReading(const QPointF& canvas) const
{
    const QPointF knife = m_sheet.placement.toSteps(canvas);
    return QPoint(int(std::lround(knife.x())) - trueKnifeX, int(std::lround(knife.y())) - trueKnifeY);
}

void SimVelaCutter::findEdges()
{
    // The armed failure lasts for one request. An EDGE without a fed sheet uses it up as well,
    // which differs from how feed() treats its own.
    if (!m_sheet.fed || m_failEdges) {
        m_failEdges = false;
        reply(QStringLiteral("EDGE:ERR"));
        return;
    }
    // The edge is the canvas origin. If it lies exactly at homeOrigin, the answer is
    // EDGE:2550,1716.
    const QPoint edge = sensorReading(QPointF(0, 0));
    reply(QStringLiteral("EDGE:%1,%2").arg(edge.x()).arg(edge.y()));
}

void SimVelaCutter::findMarks()
{
    SimRegistrationMarks marks;
    // The picture is searched last, only when a sheet is fed and no failure is armed. A print
    // without recognisable marks gets the same answer as the armed fault.
    if (!m_sheet.fed || m_failMarks || !marks.find(sheetAsHeld())) {
        m_failMarks = false;
        reply(QStringLiteral("MARK:ERR:NOTFOUND"));
        return;
    }
    // The sensor reads the corner half a bar before the vertical bar's inner edge and half a bar
    // into the horizontal one; the edge is where the white field ends.
    const QPointF edge = marks.cornerEdge() - QPointF(1, 1);
    const QPointF half = marks.cornerBarWidths() / 2;
    // With bars 10 and 6 pixels wide, half is 5,3, and an edge at 100,40 is read at 95,43.
    const QPoint corner = sensorReading(QPointF(edge.x() - half.x(), edge.y() + half.y()));
    const QPoint left = sensorReading(marks.leftBar());
    const QPoint right = sensorReading(marks.rightBar());
    m_sheet.marksFound = true;
    // Both readings carry the same knife offset, which the subtraction removes. A right bar 1000
    // steps further along and 10 steps further in y gives atan2(10, 1000), about 0.573 degrees.
    m_sheet.markAngle = qRadiansToDegrees(std::atan2(double(right.y() - left.y()), double(right.x() - left.x())));
    reply(QStringLiteral("MARK:%1,%2,%3,%4,%5,%6")
              .arg(corner.x())
              .arg(corner.y())
              .arg(left.x())
              .arg(left.y())
              .arg(right.x())
              .arg(right.y()));
}

void SimVelaCutter::calibrate()
{
    if (!m_sheet.fed) {
        reply(QStringLiteral("CAL=ERR:NOSHEET"));
        return;
    }
    const QImage sheet = sheetAsHeld();
    // Goes the opposite way to sensorReading(): from the holder's position in steps back to a
    // pixel of the sheet.
    const QPoint spot = m_sheet.placement.toCanvas(m_knife.holder()).toPoint();
    // valid() has to come first, since pixel() must not be asked for a point outside the image. A
    // grey value of 200 still counts as white field, 199 does not.
    if (!sheet.valid(spot) || qGray(sheet.pixel(spot)) < 200) {
        reply(QStringLiteral("CAL=ERR:NOFIELD"));
        return;
    }
    // The unit cuts its test cross in the white field and reads it back with the sensor.
    m_sheet.calibrated = true;
    addEvent(eventCalibrated, QStringLiteral("%1").arg(m_sheet.number, 6, 10, QLatin1Char('0')));
    // Answers with the true offset whatever the EEPROM says, so a host can use it to replace a
    // wrong stored one.
    reply(QStringLiteral("CAL=%1,%2").arg(trueKnifeX).arg(trueKnifeY));
}

// Squeezes the whole sheet to 64 by 4 pixels and reads row 2 in four blocks of 16 samples. A sheet
// that is present but not fed is scanned too. Without one, the samples are a ramp from 0 to 252 in
// steps of 4.
void SimVelaCutter::scan(const QString& direction)
{
    const QImage sheet = m_sheet.present ? sheetAsHeld().scaled(64, 4) : QImage();
    for (int block = 0; block < 4; ++block) {
        QByteArray samples;
        for (int i = 0; i < 16; ++i)
            samples += char(sheet.isNull() ? (block * 16 + i) * 4 : qGray(sheet.pixel(block * 16 + i, 2)));
        reply(QStringLiteral("SM%1%2:%3")
                  .arg(direction)
                  .arg(block, 4, 16, QLatin1Char('0'))
                  .arg(QString::fromLatin1(samples.toHex().toUpper())));
    }
    reply(QStringLiteral("SM%1=OK").arg(direction));
}

void SimVelaCutter::eject()
{
    // A sheet asked for with LOAD and not yet cut off by the printer is no longer wanted.
    m_loading = false;
    if (m_sheet.present)
        finishSheet();
    // Also discards strokes made with no sheet in the unit; after finishSheet() there are none
    // left.
    m_knife.takeStrokes();
    reply(QStringLiteral("EJECT=OK"));
}

// Needs a sheet in the unit. Takes the strokes out of the knife, so they count for this sheet
// alone, and resets m_sheet last because the report, the events and the log line all read it. A
// sheet that was never fed is reported too, with "fed" false.
void SimVelaCutter::finishSheet()
{
    const SimCutReport report(sheetAsHeld(), m_sheet.placement, m_knife.takeStrokes());
    QJsonObject json = report.toJson();
    json.insert("printerSheet", m_sheet.printerSheet);
    json.insert("fed", m_sheet.fed);
    json.insert("flipped", m_sheet.flipped);
    json.insert("calibration", m_sheet.calibrated);
    // insert() replaces a value already stored under the key, so this text takes the place of any
    // summary from the cut report.
    if (m_sheet.calibrated)
        json.insert("summary", QStringLiteral("calibration sheet: the unit measured its knife offset on it"));
    json.insert("knifeCommands", m_sheet.commands);
    json.insert("trueKnifeOffsetSteps", QJsonArray{trueKnifeX, trueKnifeY});
    if (m_sheet.marksFound)
        json.insert("measuredAngleDegrees", std::round(m_sheet.markAngle * 1000) / 1000);
    const QString picture = writeReport(m_sheet.number, report, json);
    // The knife commands carried out on the sheet, then the sheet's number: a host that went away
    // in the middle of the cut learns from them how far the knife got.
    if (!m_sheet.calibrated) {
        // A calibration sheet is left out here, as calibrate() has logged its own event. The
        // parameter is decimal, six digits wide: 37 commands become "000037".
        addEvent(eventSheetMetrics, QStringLiteral("%1").arg(m_sheet.commands, 6, 10, QLatin1Char('0')));
        addEvent(eventSheetCut, QStringLiteral("%1").arg(m_sheet.number, 6, 10, QLatin1Char('0')));
    }
    const QPointF shift = m_sheet.placement.shiftMillimetres();
    const QString marks = m_sheet.marksFound ? QStringLiteral("the marks give %1 deg").arg(m_sheet.markAngle, 0, 'f', 3)
                                             : QStringLiteral("no marks found");
    qInfo("cutter: sheet %d ejected: %s; placed %+.2f,%+.2f mm %+.3f deg, %s; %s", m_sheet.number,
          qPrintable(json.value("summary").toString()), shift.x(), shift.y(), m_sheet.placement.angleDegrees(),
          qPrintable(marks), qPrintable(picture));
    m_sheet = Sheet();
}

// Gets rid of a sheet without a report or a cut event, unlike finishSheet(). It does nothing when
// no sheet is held, so clearFaults() need not check.
void SimVelaCutter::dropSheet(const QString& why)
{
    if (!m_sheet.present)
        return;
    qInfo("cutter: sheet %d dropped (%s)", m_sheet.number, qPrintable(why));
    m_knife.takeStrokes();
    m_sheet = Sheet();
}

QStringList SimVelaCutter::controlHelp() const
{
    return commandHelp();
}

QStringList SimVelaCutter::commandHelp()
{
    return {
        QStringLiteral("cutter fault lid-open|power-fail   sensor report or power fault until cleared"),
        QStringLiteral("cutter fault printer-missing  the unit reports it is off the printer, works on"),
        QStringLiteral("cutter fault marks|edges|feed  the next mark, edge or feed request fails"),
        QStringLiteral("cutter fault unplug-mid-sheet [ms]  unplug when the knife goes down on the next"),
        QStringLiteral("                          sheet, plug back after ms (default 2000)"),
        QStringLiteral("cutter clear              clear faults; a sheet held in a fault is dropped"),
        QStringLiteral("cutter unplug | plug      remove the cutter and put it back (a sheet in it stays)"),
        QStringLiteral("cutter withhold on|off    carry commands out without answering them"),
        QStringLiteral("cutter at <moment>[:n] <command>  run a cutter command when the moment (n-th) comes: load,"),
        QStringLiteral(
            "                          hold, feed, edges, marks (their commands arrive), cutting (the knife"),
        QStringLiteral("                          first goes down on a fed sheet), cut-out (it comes up with the"),
        QStringLiteral("                          printed line gone round), eject, ejected (before and after"),
        QStringLiteral("                          the answer); e.g. \"cutter at cutting fault lid-open\""),
        QStringLiteral("cutter knife-error <dx> <dy>  EEPROM knife offset off the true one (read at greeting)"),
        QStringLiteral("cutter serial <text>       serial number in the EEPROM, as another cutter (read at greeting)"),
        QStringLiteral("cutter place <dx> <dy> <deg>  feed the next sheets shifted by dx,dy mm and turned by deg"),
        QStringLiteral("cutter place random       feed them as they come, up to 2 mm and 1 deg off (default)"),
        QStringLiteral("cutter report             the last sheet's cut report (JSON)"),
        QStringLiteral("cutter mark               count a mark (for \"at <moment> mark\": a moment has come)"),
        QStringLiteral("cutter state              sheets, knife, sheet held, faults, plugged, withholding, marks"),
    };
}

// A known word with the wrong number of arguments falls through to "unknown cutter command"; only
// "place" judges its own arguments. An empty list ends there as well, since value(0) then gives an
// empty string.
bool SimVelaCutter::controlDevice(const QStringList& arguments, QStringList& output, QString& error)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    if (command == QLatin1String("fault") && count >= 2)
        return controlFault(arguments, error);
    // Three words are the least: "at", the moment and one command word. "at cutting fault
    // lid-open" passes on "cutting", "fault" and "lid-open".
    if (command == QLatin1String("at") && count >= 3)
        return m_moments.arm(arguments.mid(1), error);
    if (command == QLatin1String("mark") && count == 1) {
        m_moments.mark();
        return true;
    }
    // Both numbers are parsed before either is stored, so a refused command leaves the old error
    // in place.
    if (command == QLatin1String("knife-error") && count == 3) {
        bool okX = false;
        bool okY = false;
        const int dx = arguments.at(1).toInt(&okX);
        const int dy = arguments.at(2).toInt(&okY);
        if (!okX || !okY) {
            error = QStringLiteral("knife-error takes two integers");
            return false;
        }
        m_settings.eepromKnifeError = QPoint(dx, dy);
        return true;
    }
    if (command == QLatin1String("serial") && count == 2) {
        if (arguments.at(1).size() > 11) {
            error = QStringLiteral("a serial number has at most 11 characters");
            return false;
        }
        m_settings.serial = arguments.at(1);
        return true;
    }
    if (command == QLatin1String("place"))
        return controlPlacement(arguments, error);
    if (command == QLatin1String("state") && count == 1) {
        const QPointF holder = m_knife.holder();
        // Sheet numbers start at 1, so "held 0" means that the unit is empty.
        output << QStringLiteral("sheets %1 held %2 knife %3,%4 %5 lid %6 power %7 plugged %8 withhold %9 marks %10")
                      .arg(m_sheets)
                      .arg(m_sheet.present ? m_sheet.number : 0)
                      .arg(qRound(holder.x()))
                      .arg(qRound(holder.y()))
                      .arg(m_knife.isDown() ? "down" : "up")
                      .arg(m_lidOpen ? "open" : "closed")
                      .arg(m_powerFailed ? "failed" : "ok")
                      .arg(port()->isPlugged() ? "yes" : "no")
                      .arg(withholding() ? "on" : "off")
                      .arg(m_moments.marks());
        return true;
    }
    error = QStringLiteral("unknown cutter command");
    return false;
}

// An open lid, failed power and a missing printer are announced at once, unasked, and last until
// clearFaults(). Marks, edges and feed only arm a failure, which shows when its command arrives
// and is then used up. The caller has checked that there is a second argument.
bool SimVelaCutter::controlFault(const QStringList& arguments, QString& error)
{
    const QString& fault = arguments.at(1);
    if (fault == QLatin1String("lid-open")) {
        m_lidOpen = true;
        addEvent(eventLidOpen, QStringLiteral("000000"));
        reply(QStringLiteral("INF:SENSORS,LIDOPEN"));
    } else if (fault == QLatin1String("power-fail")) {
        m_powerFailed = true;
        addEvent(eventPowerFail, QStringLiteral("000000"));
        reply(QStringLiteral("PWR=ERR"));
    } else if (fault == QLatin1String("printer-missing")) {
        // The unit has come off the printer; it goes on working.
        m_printerMissing = true;
        reply(QStringLiteral("INF:SENSORS,PRINTERMISSINGLEFT"));
    } else if (fault == QLatin1String("marks")) {
        m_failMarks = true;
    } else if (fault == QLatin1String("edges")) {
        m_failEdges = true;
    } else if (fault == QLatin1String("feed")) {
        m_failFeed = true;
    } else {
        error = QStringLiteral("unknown cutter fault");
        return false;
    }
    return true;
}

bool SimVelaCutter::controlPlacement(const QStringList& arguments, QString& error)
{
    if (arguments == QStringList{QStringLiteral("place"), QStringLiteral("random")}) {
        m_placementFixed = false;
        return true;
    }
    // The flags stay false unless there are exactly four words, so a wrong count and an unreadable
    // number end in the same error.
    bool ok[3] = {false, false, false};
    if (arguments.size() == 4) {
        m_fixedShiftMillimetres = QPointF(arguments.at(1).toDouble(&ok[0]), arguments.at(2).toDouble(&ok[1]));
        m_fixedAngleDegrees = arguments.at(3).toDouble(&ok[2]);
    }
    if (!ok[0] || !ok[1] || !ok[2] || std::abs(m_fixedAngleDegrees) > 10 || std::abs(m_fixedShiftMillimetres.x()) > 10
        || std::abs(m_fixedShiftMillimetres.y()) > 10) {
        // The fixed values may already be overwritten at this point, so a refused command goes
        // back to random placement, even if an earlier "place" had fixed it. "place 12 0 0" is
        // refused, while 10 is still allowed.
        m_placementFixed = false;
        error = QStringLiteral("place takes random, or dx and dy in mm and an angle in degrees, each within 10");
        return false;
    }
    m_placementFixed = true;
    return true;
}

void SimVelaCutter::clearFaults()
{
    // Both values have to be worked out before the flags are reset, as they decide what happens
    // below.
    const bool held = m_lidOpen || m_powerFailed;
    const bool reportReady = held || m_printerMissing;
    m_lidOpen = false;
    m_powerFailed = false;
    m_printerMissing = false;
    m_failMarks = false;
    m_failEdges = false;
    m_failFeed = false;
    // Only an open lid or failed power costs the sheet; after a missing printer the unit keeps it
    // and carries on.
    if (held) {
        dropSheet(QStringLiteral("taken out after the fault"));
        m_knife.penUp();
    }
    // Armed mark, edge and feed failures were not announced, so taking them back sends nothing.
    if (reportReady)
        reply(QStringLiteral("INF:SENSORS,READY"));
}
