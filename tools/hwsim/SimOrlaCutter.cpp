/*
 * Simulates a cutter that obeys text commands: they drive a drag knife over one sheet at a time,
 * and the strokes it leaves go into a report when the sheet ends. A sheet comes from the paper
 * path if the rollers pulled enough of it, lies loose until it is gripped, and ends by ejection or
 * when the next one arrives. Coordinates turn from commanded into physical steps through origin
 * and gain, and back again for replies. Print and cuts are looked up in canvas pixels through the
 * sheet's placement, so a mark search can succeed only on a held sheet.
 */
#include "SimOrlaCutter.h"

#include "SimCutReport.h"
#include "SimOrlaMarkSensor.h"

#include <QJsonArray>

#include <cmath>

namespace {

// One print pixel is 40 * 25.4 / 300, about 3.387 steps, so the blade trail of 2.8 pixels comes to
// about 9.48 steps.
constexpr double k = SimOrlaCutter::stepsPerPixel;
constexpr double carriageTravel = 8000;
// The blade trails the holder by 2.8 print pixels.
constexpr double bladeTrailPixels = 2.8;
constexpr double samplePixels = 0.5;
// A sheet pulled in less than this while the printer fed it was not taken over.
constexpr double takeOverPull = 400;
// In steps of 1/40 mm, so 80 allows a shift of 2 mm.
constexpr double placementJitterSteps = 80;
constexpr double maxAngleDegrees = 1.0;
// At 0.3 even black reads 255 - 255 * 0.3 = 178.5, which is above the configured threshold of 96
// and so goes unseen at that setting.
constexpr double faintContrast = 0.3;

constexpr int configSize = 16;
constexpr int serialNumber = 104711;
constexpr int sensorThreshold = 96;
constexpr int forceQuarter = 45;

// Stores the low 16 bits, low byte first: -692 is 0xFD4C and becomes the bytes 4C FD. The caller
// has to keep offset + 1 inside the image.
void putWord(QByteArray& image, int offset, int value)
{
    image[offset] = char(value & 0xff);
    image[offset + 1] = char((value >> 8) & 0xff);
}

// The bytes go through quint8 first, since a negative char would spread its sign bits over the
// other half of the word. The final qint16 brings the sign back: 4C FD reads as -692 again.
int signedWord(const QByteArray& image, int offset)
{
    return qint16(quint16(quint8(image.at(offset)) | (quint8(image.at(offset + 1)) << 8)));
}

QJsonArray pair(double first, double second)
{
    return QJsonArray{first, second};
}

} // namespace

SimOrlaCutter::SimOrlaCutter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                             SimPaperPath* paperPath, QObject* parent)
    : SimLineDevice(root, identity, settings.outputDir, parent)
    , m_settings(settings)
    , m_paperPath(paperPath)
    , m_random(settings.seed)
    , m_knife(bladeTrailPixels * k, samplePixels * k)
    , m_config(configSize, '\0')
{
    m_config[0] = 'O';
    m_config[1] = 'R';
    // The serial number lies low byte first: 104711 is 0x19907 and gives 07 99 01 00, so a host
    // reads it as the words 39175 at offset 2 and 1 at offset 4.
    for (int i = 0; i < 4; ++i)
        m_config[2 + i] = char((serialNumber >> (8 * i)) & 0xff);
    m_config[6] = 1;
    m_config[7] = char(sensorThreshold);
    m_config[9] = char(forceQuarter);
    writeConfigKnife();
    // The pull is counted afresh for each feed. It must outlast the end of Feeding, because the
    // sheet is handed over only after the path has gone through Cutting to Idle.
    connect(paperPath, &SimPaperPath::stateChanged, this, [this](SimPaperPath::State state) {
        if (state == SimPaperPath::State::Feeding)
            m_pulledDuringFeed = 0;
    });
    connect(paperPath, &SimPaperPath::sheetCut, this, [this](const QImage& sheet, double) { takeSheet(sheet); });
}

// Replaces both knife words, including values a host has written there with command 12. The true
// offset stays a constant, so an error here misleads the host but not the simulated sensor.
void SimOrlaCutter::writeConfigKnife()
{
    putWord(m_config, 12, trueKnifeX + m_settings.configKnifeError.x());
    putWord(m_config, 14, trueKnifeY + m_settings.configKnifeError.y());
}

// ---- the line protocol --------------------------------------------------------------------------

// With the lid open the cutter stops; what it was sent waits until the lid is closed.
bool SimOrlaCutter::takesCommands() const
{
    return !m_lidOpen;
}

void SimOrlaCutter::execute(const QString& command)
{
    // Numbered commands are split off first; what remains is told apart by its first two letters,
    // and an unknown pair is ignored without a reply.
    if (command.startsWith(QLatin1String("CMD:"))) {
        executeNumbered(command.mid(4));
        return;
    }
    const QString mnemonic = command.left(2);
    const QString arguments = command.mid(2);
    if (mnemonic == QLatin1String("IN")) {
        m_knife.penUp();
    } else if (mnemonic == QLatin1String("PG")) {
        // The origin is kept in physical steps, so a later change of scale does not move it.
        m_origin = m_knife.holder();
    } else if (mnemonic == QLatin1String("PU") || mnemonic == QLatin1String("PD") || mnemonic == QLatin1String("PA")) {
        executeMotion(mnemonic, arguments);
    } else if (mnemonic == QLatin1String("FS")) {
        m_knife.setForce(arguments.toInt());
    } else if (mnemonic == QLatin1String("MK")) {
        searchMark(arguments);
    }
    // "VS" (speed) and "VF" change nothing the simulation shows.
}

void SimOrlaCutter::executeNumbered(const QString& command)
{
    const QStringList fields = command.split(QLatin1Char(','));
    const int number = fields.value(0).toInt();
    // A second grip is ignored, as it would give the held sheet a new placement and throw away its
    // strokes.
    if (number == 3) {
        if (m_sheet.present && !m_sheet.held)
            gripSheet();
    } else if (number == 5) {
        reply(QStringLiteral("FWOrlaSim 1.7.3"));
    } else if (number == 11) {
        const int offset = fields.value(1).toInt();
        // Words start at even offsets from 0 to 14. Anything else still gets an answer, EEP0, so
        // that a host waiting for a reply is not left hanging.
        const bool inside = offset >= 0 && offset + 1 < configSize && offset % 2 == 0;
        // The reply carries the word without sign: a knife offset of -692 goes out as EEP64844,
        // and the host has to turn it back.
        const int word = inside ? quint16(signedWord(m_config, offset)) : 0;
        reply(QStringLiteral("EEP%1").arg(word));
    } else if (number == 12 && fields.size() == 3) {
        const int offset = fields.at(1).toInt();
        if (offset >= 0 && offset + 1 < configSize && offset % 2 == 0)
            putWord(m_config, offset, fields.at(2).toInt());
    } else if (number == 13) {
        // Commands run to their end one after the other, so by the time this one is reached the
        // moves before it are done.
        reply(QStringLiteral("GP"));
    } else if (number == 18) {
        releaseSheet();
    } else if (number == 19) {
        reply(QStringLiteral("XP:%1,SX:%2").arg(m_scale.y()).arg(m_scale.x()));
    } else if (number == 20 && fields.size() == 3) {
        // The wire has y first while the point holds x first: "20,1010,990" sets y to 1010 and x
        // to 990. A scale set while a sheet is held marks that sheet as a calibration in its
        // report.
        m_scale = QPoint(fields.at(2).toInt(), fields.at(1).toInt());
        if (m_sheet.held)
            m_sheet.calibration = true;
    }
}

// Carries out the knife change first and then the moves, so PD with coordinates cuts on the way to
// its first point. A command without coordinates is not counted in the sheet's knife commands.
void SimOrlaCutter::executeMotion(const QString& mnemonic, const QString& arguments)
{
    if (mnemonic == QLatin1String("PU")) {
        m_knife.penUp();
    } else if (mnemonic == QLatin1String("PD")) {
        // The armed unplug is tried before the knife goes down. If it strikes, the whole command
        // is lost: no lowering, no moves and no count.
        if (m_sheet.held && unplugIfArmed(m_sheet.number))
            return;
        m_knife.penDown();
    }
    if (arguments.trimmed().isEmpty())
        return;
    const QStringList numbers = arguments.split(QLatin1Char(','));
    // Takes the numbers in pairs, y first: "200,100,300,100" goes to x 100, y 200 and then to x
    // 100, y 300. A single number left over is ignored. An unreadable one ends the command, but
    // the moves before it have been made.
    for (int i = 0; i + 1 < numbers.size(); i += 2) {
        bool okY = false;
        bool okX = false;
        const int y = numbers.at(i).trimmed().toInt(&okY);
        const int x = numbers.at(i + 1).trimmed().toInt(&okX);
        if (!okY || !okX)
            return;
        moveTo(toPhysical(QPointF(x, y)));
    }
    if (m_sheet.held)
        ++m_sheet.commands;
}

// ---- coordinates --------------------------------------------------------------------------------

QPointF SimOrlaCutter::gain() const
{
    const auto axis = [](double errorPercent, int scale) {
        return (1 + errorPercent / 100) * (1 + (scale - 1000) / 40000.0);
    };
    return QPointF(axis(m_settings.scaleErrorPercent.x(), m_scale.x()),
                   axis(m_settings.scaleErrorPercent.y(), m_scale.y()));
}

QPointF SimOrlaCutter::toPhysical(const QPointF& commanded) const
{
    const QPointF g = gain();
    return m_origin + QPointF(commanded.x() * g.x(), commanded.y() * g.y());
}

// The inverse of toPhysical. It uses the present origin and scale, so the same pen position reads
// differently after either has changed.
QPointF SimOrlaCutter::toCommanded(const QPointF& physical) const
{
    const QPointF g = gain();
    const QPointF d = physical - m_origin;
    return QPointF(d.x() / g.x(), d.y() / g.y());
}

// Works in physical steps and stops x at the ends of the carriage, while y has no limit. Code that
// needs the point reached must ask the knife for it, not reuse the target.
void SimOrlaCutter::moveTo(const QPointF& physical)
{
    const QPointF target(qBound(0.0, physical.x(), carriageTravel), physical.y());
    // Measured before the knife moves, as the difference to its old position. Both directions add
    // up: 200 steps forward and 200 back count as 400.
    if (m_paperPath->state() == SimPaperPath::State::Feeding)
        m_pulledDuringFeed += std::fabs(target.y() - m_knife.holder().y());
    m_knife.moveTo(target);
}

void SimOrlaCutter::searchMark(const QString& arguments)
{
    const QStringList fields = arguments.split(QLatin1Char(','));
    bool ok = fields.size() == 5;
    int values[5] = {};
    // Stops at the first unreadable field. A malformed search answers MRFAIL without lifting or
    // moving the knife, and an armed search fault stays armed.
    for (int i = 0; ok && i < 5; ++i)
        values[i] = fields.at(i).trimmed().toInt(&ok);
    if (!ok) {
        reply(QStringLiteral("MRFAIL"));
        return;
    }
    m_knife.penUp();
    moveTo(toPhysical(QPointF(values[1], values[0])));
    // Both ends are read back from the knife, since the carriage stop may have shortened the way.
    // The fraction found later must refer to the line really driven.
    const QPointF start = m_knife.holder();
    moveTo(toPhysical(QPointF(values[3], values[2])));
    const QPointF end = m_knife.holder();
    double along = -1;
    // Strokes made so far are moved into the sheet before the sensor looks, so that fresh cuts can
    // be seen. They are added to the sheet's list and not just used here, because finishSheet
    // reports from that list.
    if (m_sheet.held && !m_failNextSearch) {
        m_sheet.strokes += m_knife.takeStrokes();
        QVector<QPolygonF> cuts;
        for (const SimDragKnife::Stroke& stroke : qAsConst(m_sheet.strokes)) {
            if (!stroke.down)
                continue;
            QPolygonF cut;
            for (const QPointF& point : stroke.points)
                cut << m_sheet.placement.toCanvas(point);
            cuts << cut;
        }
        // The sensor looks at pen minus knife offset: with the pen at (100, 1000) it sees (792,
        // 692). The path is then turned into canvas pixels, the units of the print and the cuts.
        const QPointF knife(trueKnifeX, trueKnifeY);
        const SimOrlaMarkSensor sensor(m_sheet.printed, cuts, values[4], m_faint ? faintContrast : 1.0);
        const QLineF path(m_sheet.placement.toCanvas(start - knife), m_sheet.placement.toCanvas(end - knife));
        along = sensor.firstMark(path);
    }
    // Any well-formed search uses up the fault, even with no sheet held.
    m_failNextSearch = false;
    // No mark, no held sheet and an armed fault all give the same answer, with the pen left at the
    // end of the line.
    if (along < 0) {
        reply(QStringLiteral("MRFAIL"));
        return;
    }
    // The fraction from canvas space is applied to the line in steps. The point lies between two
    // positions already limited to the carriage, so the knife can be sent there directly, and the
    // way back adds nothing to the pull.
    const QPointF found = start + (end - start) * along;
    // The head stops where the sensor saw the mark.
    m_knife.moveTo(found);
    const QPointF commanded = toCommanded(found);
    reply(QStringLiteral("MROK%1,%2").arg(std::lround(commanded.y())).arg(std::lround(commanded.x())));
}

// ---- the sheet ----------------------------------------------------------------------------------

void SimOrlaCutter::takeSheet(const QImage& sheet)
{
    // A sheet that falls out leaves the one already in the cutter as it is and gets no number.
    if (m_pulledDuringFeed < takeOverPull) {
        qInfo("cutter: a sheet left the printer without the cutter pulling it in and fell out");
        return;
    }
    m_pulledDuringFeed = 0;
    // The old sheet must be finished before m_sheet is replaced, as its report needs its own
    // number, print and strokes.
    if (m_sheet.present)
        finishSheet(QStringLiteral("left in the cutter when the next sheet came"));
    m_sheet = Sheet();
    m_sheet.present = true;
    m_sheet.number = ++m_sheets;
    // The printer prints the canvas turned by 180 degrees; it comes out top edge first.
    m_sheet.printed = sheet.mirrored(true, true).convertToFormat(QImage::Format_RGB32);
    qInfo("cutter: took sheet %d from the printer", m_sheet.number);
}

void SimOrlaCutter::gripSheet()
{
    // Home is set so that the sensor sees canvas x 100 with the carriage at its stop: there the
    // sensor is at 692, home x is 692 - 338.67 = 353.33, and the difference is 100 pixels. In y
    // the sensor lies 20 pixels past the top edge. A fixed placement draws no random numbers.
    const QPointF sensor = m_knife.holder() - QPointF(trueKnifeX, trueKnifeY);
    const QPointF home(-trueKnifeX - 100 * k, sensor.y() - 20 * k);
    m_sheet.placement = m_fixedPlacement
        ? SimSheetPlacement(home + m_placementShift, m_placementAngle, k)
        : SimSheetPlacement::random(m_random, home, placementJitterSteps, maxAngleDegrees, k);
    m_sheet.held = true;
    // Only what the knife does to this sheet counts for it.
    m_knife.takeStrokes();
    qInfo("cutter: holds sheet %d, turned %.3f degrees", m_sheet.number, m_sheet.placement.angleDegrees());
}

void SimOrlaCutter::releaseSheet()
{
    if (!m_sheet.present)
        return;
    if (!m_sheet.held) {
        dropSheet(QStringLiteral("pushed out without being held"));
        return;
    }
    const QSize size = m_sheet.printed.size();
    // A turned sheet may have any corner farthest out, so the largest y of the four decides.
    // Unturned and starting at y 0, a sheet of 1000 pixels ends at about 3386.7 steps, and the pen
    // must be beyond that or the sheet stays held.
    double farEdge = -1e9;
    for (const QPointF& corner :
         {QPointF(0, 0), QPointF(size.width(), 0), QPointF(0, size.height()), QPointF(size.width(), size.height())})
        farEdge = qMax(farEdge, m_sheet.placement.toSteps(corner).y());
    if (m_knife.holder().y() <= farEdge) {
        qInfo("cutter: sheet %d is still under the rollers", m_sheet.number);
        return;
    }
    finishSheet(QStringLiteral("ejected"));
}

void SimOrlaCutter::finishSheet(const QString& how)
{
    // Adds what was cut since the last mark search; without this the report would lack those
    // strokes.
    m_sheet.strokes += m_knife.takeStrokes();
    const SimCutReport report(m_sheet.printed, m_sheet.placement, m_sheet.strokes);
    QJsonObject json = report.toJson();
    json.insert("end", how);
    json.insert("held", m_sheet.held);
    json.insert("calibration", m_sheet.calibration);
    json.insert("knifeCommands", m_sheet.commands);
    json.insert("trueKnifeOffsetSteps", pair(trueKnifeX, trueKnifeY));
    // Read back from the configuration, so the report shows what the host could read, next to the
    // true offset. These pairs have x first, unlike the wire.
    json.insert("configKnifeOffsetSteps", pair(signedWord(m_config, 12), signedWord(m_config, 14)));
    json.insert("scale", pair(m_scale.x(), m_scale.y()));
    json.insert("scaleErrorPercent", pair(m_settings.scaleErrorPercent.x(), m_settings.scaleErrorPercent.y()));
    const QString picturePath = writeReport(m_sheet.number, report, json);
    qInfo("cutter: sheet %d %s: %s; %s", m_sheet.number, qPrintable(how), qPrintable(report.summary()),
          qPrintable(picturePath));
    // Comes last, since the report and the log above still read the sheet. From here the cutter
    // counts as empty.
    m_sheet = Sheet();
}

// Ends a sheet without a report. Its number is not used again, so numbers in the reports may have
// gaps.
void SimOrlaCutter::dropSheet(const QString& why)
{
    if (!m_sheet.present)
        return;
    qInfo("cutter: sheet %d dropped (%s)", m_sheet.number, qPrintable(why));
    m_knife.takeStrokes();
    m_sheet = Sheet();
}

// ---- control ------------------------------------------------------------------------------------

QStringList SimOrlaCutter::controlHelp() const
{
    return commandHelp();
}

QStringList SimOrlaCutter::commandHelp()
{
    return {
        QStringLiteral("with --cutter orla:"),
        QStringLiteral("cutter fault lid-open       the cutter stops until cleared, then goes on"),
        QStringLiteral("cutter fault marks          the next mark search finds nothing"),
        QStringLiteral("cutter fault faint          the print reads too faint for the sensor until cleared"),
        QStringLiteral("cutter fault unplug-mid-sheet [ms]  unplug when the knife goes down on the next"),
        QStringLiteral("                            sheet, plug back after ms (default 2000)"),
        QStringLiteral("cutter withhold on|off      drop every reply"),
        QStringLiteral("cutter clear                clear faults (a stopped cutter goes on)"),
        QStringLiteral("cutter unplug | plug        remove the cutter and put it back"),
        QStringLiteral("cutter knife-error <dx> <dy>  configuration knife offset off the true one"),
        QStringLiteral("cutter scale-error <x%> <y%>  how much too far each axis moves"),
        QStringLiteral("cutter place <dx-mm> <dy-mm> <degrees> | random  where the next sheets lie"),
        QStringLiteral("cutter report               the last sheet's cut report (JSON)"),
        QStringLiteral("cutter state                sheets, sheet held, pen, scale, knife offset, faults"),
    };
}

bool SimOrlaCutter::controlDevice(const QStringList& arguments, QStringList& output, QString& error)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    // Accepts exactly the wanted count of numbers after the command word and otherwise sets the
    // error, so callers just return false.
    const auto numbers = [&](double* values, int wanted) {
        bool ok = count == wanted + 1;
        for (int i = 0; ok && i < wanted; ++i)
            values[i] = arguments.at(i + 1).toDouble(&ok);
        if (!ok)
            error = QStringLiteral("%1 takes %2 numbers").arg(command).arg(wanted);
        return ok;
    };
    if (command == QLatin1String("fault") && count >= 2)
        return controlFault(arguments, error);
    double values[3] = {};
    if (command == QLatin1String("knife-error")) {
        if (!numbers(values, 2))
            return false;
        // Fractions are cut off, so 2.7 becomes 2. The configuration has to be rewritten at once
        // for the host to see the new error.
        m_settings.configKnifeError = QPoint(int(values[0]), int(values[1]));
        writeConfigKnife();
        return true;
    }
    if (command == QLatin1String("scale-error")) {
        if (!numbers(values, 2))
            return false;
        // Takes effect with the next conversion of coordinates; the knife itself stays where it
        // is.
        m_settings.scaleErrorPercent = QPointF(values[0], values[1]);
        return true;
    }
    if (command == QLatin1String("place"))
        return controlPlacement(arguments, error);
    if (command == QLatin1String("state") && count == 1) {
        output << stateLine();
        return true;
    }
    error = QStringLiteral("unknown cutter command");
    return false;
}

bool SimOrlaCutter::controlFault(const QStringList& arguments, QString& error)
{
    // Needs at least two arguments, which controlDevice checks before calling.
    const QString& fault = arguments.at(1);
    if (fault == QLatin1String("lid-open") && arguments.size() == 2) {
        m_lidOpen = true;
    } else if (fault == QLatin1String("marks") && arguments.size() == 2) {
        m_failNextSearch = true;
    } else if (fault == QLatin1String("faint") && arguments.size() == 2) {
        m_faint = true;
    } else {
        error = QStringLiteral("unknown cutter fault");
        return false;
    }
    return true;
}

bool SimOrlaCutter::controlPlacement(const QStringList& arguments, QString& error)
{
    if (arguments.size() == 2 && arguments.at(1) == QLatin1String("random")) {
        m_fixedPlacement = false;
        return true;
    }
    bool okX = false;
    bool okY = false;
    bool okAngle = false;
    // Missing arguments come back as empty strings and fail to convert, so a short command ends in
    // the error below and changes nothing.
    const double dx = arguments.value(1).toDouble(&okX);
    const double dy = arguments.value(2).toDouble(&okY);
    const double angle = arguments.value(3).toDouble(&okAngle);
    if (arguments.size() != 4 || !okX || !okY || !okAngle) {
        error = QStringLiteral("place takes dx and dy in millimetres and an angle in degrees, or random");
        return false;
    }
    m_fixedPlacement = true;
    // Millimetres become steps: 1.5 and -2 give a shift of (60, -80). It is used at the next grip,
    // and a sheet already held keeps its placement.
    m_placementShift = QPointF(dx, dy) * 40;
    m_placementAngle = angle;
    return true;
}

void SimOrlaCutter::clearFaults()
{
    // The sensor faults go first, so that commands waiting behind the open lid run without them.
    // The lid flag must be down before runPending, as takesCommands refuses while it is set.
    m_faint = false;
    m_failNextSearch = false;
    if (m_lidOpen) {
        m_lidOpen = false;
        runPending();
    }
}

QString SimOrlaCutter::stateLine() const
{
    // The pen is shown in commanded coordinates with x first. Sheet numbers start at 1, so 0 after
    // "held" means that none is held.
    const QPointF pen = toCommanded(m_knife.holder());
    return QStringLiteral("sheets %1 held %2 pen %3,%4 %5 scale %6,%7 knife-config %8,%9 lid %10 plugged %11")
        .arg(m_sheets)
        .arg(m_sheet.held ? m_sheet.number : 0)
        .arg(std::lround(pen.x()))
        .arg(std::lround(pen.y()))
        .arg(m_knife.isDown() ? "down" : "up")
        .arg(m_scale.x())
        .arg(m_scale.y())
        .arg(signedWord(m_config, 12))
        .arg(signedWord(m_config, 14))
        .arg(m_lidOpen ? "open" : "closed")
        .arg(port()->isPlugged() ? "yes" : "no");
}
