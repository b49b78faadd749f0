/*
 * Plays a printer behind a USB port: it answers status queries, collects three colour planes into
 * a job, turns them into a sheet picture after a set time and passes the sheet to the paper path.
 * Frames come from the reader through handleCommand(); operator commands come through control()
 * and can be tied to moments of a job, which reach() then runs. A job goes through PAPER_FEED, the
 * planes and START in that order. Faults, data errors and the paper path's state together make up
 * the status the host sees.
 */
#include "SimDnpPrinter.h"

#include "SimPlaneImage.h"

#include <QDir>
#include <QFile>

namespace {
// When this many are held, the oldest gives way to the new one; "printer frames" empties the list.
constexpr int maxRecordedFrames = 10000;
constexpr int dataErrorCode = 1600; // reported once after a frame the printer cannot use
constexpr int errorCutModeValue = 9000; // "CUT_MODE" while the printer is in a fault
constexpr int paperJamCode = 1300; // a print started over a sheet still in the paper path

struct NamedFault
{
    const char* name;
    int code;
};

// The code is what STATUS reports while the fault lasts. 1100 is also the status when no prints
// remain, and 1300 equals paperJamCode.
constexpr NamedFault namedFaults[] = {
    {"cover-open", 1000},
    {"paper-empty", 1100},
    {"ribbon-empty", 1200},
    {"paper-jam", 1300},
};

// The index is the plane's place in Job::planes, in the arguments of rebuildSheet() and, plus one,
// in the moments "plane-1" to "plane-3". These must stay in step.
int planeIndex(const QByteArray& name)
{
    static const QByteArray names[] = {"YPLANE", "MPLANE", "CPLANE"};
    for (int i = 0; i < 3; ++i) {
        if (name == names[i]) {
            return i;
        }
    }
    return -1;
}

// Pads but does not shorten: 42 becomes "00042", while a number of six digits stays six long.
QByteArray fiveDigits(int value)
{
    return QByteArray::number(value).rightJustified(5, '0');
}
}

SimDnpPrinter::SimDnpPrinter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                             QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_port(new SimUsbPort(root, identity, this))
    , m_paperPath(new SimPaperPath(settings.cutTimeMs, this))
    , m_reader(new SimDnpFrameReader(m_port, settings.frameTimeoutMs, this))
    , m_replies(new SimDnpReplies(m_port, this))
    , m_moments({QStringLiteral("job"), QStringLiteral("plane-1"), QStringLiteral("plane-2"), QStringLiteral("plane-3"),
                 QStringLiteral("start"), QStringLiteral("printing"), QStringLiteral("printed"), QStringLiteral("feed"),
                 QStringLiteral("cut")})
    , m_remaining(settings.printsRemaining)
{
    // Single shot, so that each START leads to one finishPrinting() at most.
    m_printTimer.setSingleShot(true);
    connect(&m_printTimer, &QTimer::timeout, this, &SimDnpPrinter::finishPrinting);
    m_halfPrintTimer.setSingleShot(true);
    connect(&m_halfPrintTimer, &QTimer::timeout, this, [this] { reach(QStringLiteral("printing")); });
    connect(m_reader, &SimDnpFrameReader::headerReceived, this, &SimDnpPrinter::headerReceived);
    connect(m_reader, &SimDnpFrameReader::frameReceived, this,
            [this](const QByteArray& header, const QByteArray& commandClass, const QByteArray& name,
                   const QByteArray& payload) {
                // Recorded before it is handled, so the list also shows well-formed frames that
                // the printer then refuses.
                recordFrame(header, payload);
                handleCommand(commandClass, name, payload);
            });
    connect(m_reader, &SimDnpFrameReader::dataError, this, &SimDnpPrinter::reportDataError);
    connect(m_paperPath, &SimPaperPath::stateChanged, this, [this](SimPaperPath::State state) {
        qInfo("printer: paper path %d", int(state));
        // These two moments follow the paper path's state and not the host's command, so it does
        // not matter what set off the feed or the cut.
        if (state == SimPaperPath::State::Feeding) {
            reach(QStringLiteral("feed"));
        } else if (state == SimPaperPath::State::Cutting) {
            reach(QStringLiteral("cut"));
        }
    });
}

bool SimDnpPrinter::start()
{
    // The directory comes before the port, so that no host finds a printer which could not store
    // its sheets.
    if (!QDir().mkpath(m_settings.outputDir)) {
        qCritical("printer: cannot create the output directory %s", qPrintable(m_settings.outputDir));
        return false;
    }
    return m_port->plug();
}

SimUsbPort* SimDnpPrinter::port() const
{
    return m_port;
}

SimPaperPath* SimDnpPrinter::paperPath() const
{
    return m_paperPath;
}

// A frame's moment comes with its header, before its data: a plane still on its way.
void SimDnpPrinter::headerReceived(const QByteArray& commandClass, const QByteArray& name)
{
    const int plane = commandClass == "IMAGE" ? planeIndex(name) : -1;
    if (plane >= 0) {
        // "MPLANE" has index 1 and reaches "plane-2". An unknown plane reaches nothing here;
        // handlePlane() reports it once its data has come.
        reach(QStringLiteral("plane-%1").arg(plane + 1));
    }
}

// Runs the commands set for this moment as if they had been typed. No one waits for an answer, so
// their output is dropped and a refusal is only logged. A command may set a fault or unplug the
// port before this returns, so callers have to look at the printer's state afterwards, not before.
void SimDnpPrinter::reach(const QString& moment)
{
    for (const QStringList& command : m_moments.take(moment)) {
        QStringList output;
        QString error;
        qInfo("printer: at %s: %s", qPrintable(moment), qPrintable(command.join(QLatin1Char(' '))));
        if (!control(command, output, error)) {
            qWarning("printer: at %s: '%s' refused: %s", qPrintable(moment), qPrintable(command.join(QLatin1Char(' '))),
                     qPrintable(error));
        }
    }
}

void SimDnpPrinter::recordFrame(const QByteArray& header, const QByteArray& payload)
{
    if (m_frames.size() >= maxRecordedFrames) {
        m_frames.removeFirst();
    }
    // The header gives 64 hex digits. A payload of up to 64 bytes follows in hex, a longer one,
    // such as a plane, as "-", and an empty one adds nothing.
    const QByteArray shownPayload = payload.isEmpty() ? QByteArray() : payload.size() <= 64 ? payload.toHex() : "-";
    m_frames.append(QString::fromLatin1(header.toHex() + ' ' + shownPayload).trimmed());
}

// The reader has already removed the padding, so whole words can be compared. Control and image
// frames get no reply: the host learns of their failure through a later STATUS. Whatever belongs
// to neither class counts as a query and is answered.
void SimDnpPrinter::handleCommand(const QByteArray& commandClass, const QByteArray& name, const QByteArray& payload)
{
    if (commandClass == "CNTRL") {
        handleControl(name, payload);
    } else if (commandClass == "IMAGE") {
        handlePlane(name, payload);
    } else {
        handleQuery(commandClass, name);
    }
}

void SimDnpPrinter::handleQuery(const QByteArray& commandClass, const QByteArray& name)
{
    const QByteArray command = commandClass + ' ' + name;
    // STATUS has an empty name, which leaves the space at the end of the joined text.
    if (command == "STATUS ") {
        m_replies->send(statusReply());
    } else if (command == "INFO CUT_MODE") {
        m_replies->send(fiveDigits(cutModeValue()));
    } else if (command == "INFO FVER") {
        m_replies->send("1.16");
    } else if (command == "TBL_RD Version") {
        m_replies->send("V2.03");
    } else if (command == "MNT_RD CTRLD_CHKSUM") {
        m_replies->send("0x6E21");
    } else if (command == "INFO MQTY") {
        // With 350 prints left the reply is "MQTY00350".
        m_replies->send("MQTY" + fiveDigits(m_remaining));
    } else if (command == "MNT_RD COUNTER_LIFE") {
        m_replies->send(QByteArray::number(m_lifetimePrints).rightJustified(8, '0'));
    } else if (command == "INFO MEDIA") {
        m_replies->send("6x4 (PC)");
    } else if (command == "INFO MEDIA_EXT_CODE") {
        m_replies->send("0x0121");
    } else {
        qWarning("printer: unknown command '%s'", command.constData());
        // An unknown query still gets a reply, an empty one, and does not count as a data error.
        m_replies->send(QByteArray());
    }
}

void SimDnpPrinter::handleControl(const QByteArray& name, const QByteArray& payload)
{
    if (name == "PAPER_FEED") {
        // Comes before the checks, so a fault set for this moment already refuses this very job.
        reach(QStringLiteral("job"));
        // Seven digits and a carriage return, as in "0000001\r". Only the form is checked; the
        // number itself is not used.
        if (payload.size() != 8 || !SimDnpFrameReader::isDigits(payload.left(7)) || payload[7] != '\r') {
            reportDataError(QStringLiteral("PAPER_FEED payload '%1'").arg(QString::fromLatin1(payload.toHex())));
            return;
        }
        if (busy()) {
            qWarning("printer: job refused, printer status %d", currentStatus());
            // The job stays closed, so planes the host sends all the same are reported as outside
            // a print job.
            m_job = Job();
            return;
        }
        // A new job discards planes left from one that was never started.
        m_job = Job();
        m_job.open = true;
    } else if (name == "CUT_MODE") {
        handleCutMode(payload);
    } else if (name == "START") {
        // Run first, so that startPrinting() already sees a fault set for this moment.
        reach(QStringLiteral("start"));
        startPrinting();
    } else {
        reportDataError(QStringLiteral("unknown control command '%1'").arg(QString::fromLatin1(name)));
    }
}

// Splits 12 digits into groups of 3, 4 and 5; the last one chooses the action. "040020000100"
// gives 40, 200 and 100, which feeds by 200 * 0.254 = 50.8. The second group matters for that feed
// alone.
void SimDnpPrinter::handleCutMode(const QByteArray& payload)
{
    if (payload.size() != 12 || !SimDnpFrameReader::isDigits(payload)) {
        reportDataError(QStringLiteral("CUT_MODE payload '%1'").arg(QString::fromLatin1(payload.toHex())));
        return;
    }
    const int a = payload.left(3).toInt();
    const int b = payload.mid(3, 4).toInt();
    const int c = payload.mid(7, 5).toInt();
    bool done = true;
    if (c == 1) {
        // Changes nothing: this mode is merely accepted while a job is open.
        done = m_job.open;
    } else if (c == 10) {
        done = m_paperPath->startFeeding();
    } else if (a == 40 && c == 100) {
        done = m_paperPath->feed(b * 0.254);
    } else if (c == 1000) {
        done = m_paperPath->cut();
    } else {
        qWarning("printer: unknown cut mode %s", payload.constData());
        return;
    }
    // A valid mode at the wrong time is logged and ignored; unlike a malformed payload it does not
    // show in the status.
    if (!done) {
        qWarning("printer: cut mode %s ignored in paper path state %d", payload.constData(), int(m_paperPath->state()));
    }
}

// Stores one plane in the open job. The planes may come in any order, since only startPrinting()
// checks that the set is complete.
void SimDnpPrinter::handlePlane(const QByteArray& name, const QByteArray& payload)
{
    const int plane = planeIndex(name);
    if (plane < 0) {
        reportDataError(QStringLiteral("unknown plane '%1'").arg(QString::fromLatin1(name)));
        return;
    }
    if (!m_job.open) {
        reportDataError(QStringLiteral("plane %1 outside a print job").arg(QString::fromLatin1(name)));
        return;
    }
    const QString problem = SimPlaneImage::check(payload);
    if (!problem.isEmpty()) {
        reportDataError(QStringLiteral("plane %1: %2").arg(QString::fromLatin1(name), problem));
        // An unusable plane ends the whole job, so its other planes and its START are reported as
        // errors too. An unknown plane name, above, leaves the job open.
        m_job = Job();
        return;
    }
    // Only a warning: the plane is used all the same.
    if (SimPlaneImage::hasInkOutsidePrintableWidth(payload)) {
        qWarning("printer: plane %s has data outside the printable %d columns", name.constData(),
                 SimPlaneImage::printableWidth);
    }
    // A plane sent twice replaces the earlier one.
    m_job.planes[plane] = payload;
    qInfo("printer: plane %s received", name.constData());
}

void SimDnpPrinter::startPrinting()
{
    // The job is taken out before the checks, so whichever way this ends, the next START needs a
    // new PAPER_FEED and new planes.
    const Job job = m_job;
    m_job = Job();
    if (!job.open) {
        reportDataError(QStringLiteral("START without a print job"));
        return;
    }
    // Asked again although PAPER_FEED was refused on the same grounds, because a fault may have
    // come while the planes arrived.
    if (busy()) {
        qWarning("printer: job not started, printer status %d", currentStatus());
        return;
    }
    if (m_paperPath->state() != SimPaperPath::State::Idle) {
        // The real printer would print into the sheet that waits for its hand-over.
        qWarning("printer: sheet overprinted: a print started in paper path state %d; fault %d",
                 int(m_paperPath->state()), paperJamCode);
        // If the earlier sheet is still printing, its timer is active and setFault() aborts that
        // print as well.
        setFault(paperJamCode);
        return;
    }
    for (const QByteArray& plane : job.planes) {
        // The first plane is compared with itself, which still catches an empty one: the test for
        // emptiness comes first, so height() is never asked about an empty plane here.
        if (plane.isEmpty() || SimPlaneImage::height(plane) != SimPlaneImage::height(job.planes[0])) {
            reportDataError(QStringLiteral("START without three planes of one size"));
            return;
        }
    }
    m_printing = job;
    m_paperPath->startPrinting();
    m_printTimer.start(m_settings.printTimeMs);
    // Half-way by whole-number division: a print time of 5001 ms reaches "printing" after 2500 ms.
    m_halfPrintTimer.start(m_settings.printTimeMs / 2);
    qInfo("printer: printing %d rows", SimPlaneImage::height(job.planes[0]));
}

// Runs when the print time is over. A print aborted by a fault never gets here, because setFault()
// stops the timer, so it yields no sheet and uses up no print.
void SimDnpPrinter::finishPrinting()
{
    const QImage sheet = SimPlaneImage::rebuildSheet(m_printing.planes[0], m_printing.planes[1], m_printing.planes[2]);
    m_printing = Job();
    // Raised before the sheet is written and handed on, since both use it as the sheet's number.
    ++m_sheets;
    // The lower bound is needed because "refill 0" may have been given while the sheet was
    // printing.
    m_remaining = qMax(0, m_remaining - 1);
    ++m_lifetimePrints;
    // Written before the paper path learns of the sheet, so the picture is on disk, if it can be
    // saved, by the time the state changes.
    writeSheet(sheet);
    m_paperPath->finishPrinting(sheet, m_sheets);
    if (m_settings.autoCut) {
        // Only after finishPrinting(), which gives the paper path the sheet that is to be cut.
        m_paperPath->cut();
    }
    reach(QStringLiteral("printed"));
}

void SimDnpPrinter::writeSheet(const QImage& sheet)
{
    const QDir output(m_settings.outputDir);
    // Sheet 7 is "sheet-0007.png", and ".sheet-0007.png.part" while it is being written.
    const QString name = QStringLiteral("sheet-%1.png").arg(m_sheets, 4, 10, QLatin1Char('0'));
    const QString partial = output.filePath(QLatin1Char('.') + name + QStringLiteral(".part"));
    const QString final = output.filePath(name);
    // Written aside and renamed, so whoever watches the directory never sees half a picture.
    if (!sheet.save(partial, "PNG") || !QFile::rename(partial, final)) {
        qCritical("printer: cannot write %s", qPrintable(final));
        QFile::remove(partial);
        return;
    }
    qInfo("printer: sheet %d written to %s", m_sheets, qPrintable(final));
}

// Holds one code and no count: several bad frames before the next STATUS are reported to the host
// as a single 1600.
void SimDnpPrinter::reportDataError(const QString& what)
{
    qWarning("printer: data error: %s", qPrintable(what));
    m_dataError = dataErrorCode;
}

// Reading the status uses up the data error, so this is for the host's STATUS alone; logs and the
// state line take currentStatus(). When idle with prints left, a bad frame gives 1600 once and
// then 0. Under a fault the error is not shown and so not used up.
int SimDnpPrinter::statusCode()
{
    const int code = currentStatus();
    if (m_fault == 0 && m_dataError != 0) {
        m_dataError = 0;
    }
    return code;
}

// The order is the rank: a fault hides a data error, which hides a sheet in the paper path, which
// hides an empty supply. After the last print the status is therefore 1 until the sheet has left,
// then 1100.
int SimDnpPrinter::currentStatus() const
{
    if (m_fault != 0) {
        return m_fault;
    }
    if (m_dataError != 0) {
        return m_dataError;
    }
    if (m_paperPath->state() != SimPaperPath::State::Idle) {
        return 1;
    }
    return m_remaining > 0 ? 0 : 1100;
}

QByteArray SimDnpPrinter::statusReply()
{
    // Answered before statusCode() is called, so a waiting data error outlasts the update.
    if (m_firmwareUpdate) {
        return "FU 045%";
    }
    return fiveDigits(statusCode());
}

int SimDnpPrinter::cutModeValue() const
{
    // Without a fault the numeric values of the State enum go to the host as they are, so
    // renumbering them changes the protocol.
    return m_fault != 0 ? errorCutModeValue : int(m_paperPath->state());
}

// Tells whether a job must be refused. A sheet in the paper path is left out on purpose: the
// planes of the next job may arrive meanwhile, and only a START at that time does harm, which
// startPrinting() turns into a fault.
bool SimDnpPrinter::busy() const
{
    return m_fault != 0 || m_firmwareUpdate || m_remaining == 0;
}

// Sets the one current fault, replacing an earlier one; 0 clears it. The active print timer is the
// sign of a print in progress. Both timers have to stop with it, or finishPrinting() would later
// run on emptied planes. A sheet that is already printed stays in the paper path untouched.
void SimDnpPrinter::setFault(int code)
{
    m_fault = code;
    if (code != 0 && m_printTimer.isActive()) {
        m_printTimer.stop();
        m_halfPrintTimer.stop();
        m_printing = Job();
        m_paperPath->abortPrinting();
        qWarning("printer: print aborted by fault %d", code);
    }
}

QString SimDnpPrinter::controlName() const
{
    return QStringLiteral("printer");
}

QStringList SimDnpPrinter::controlHelp() const
{
    return commandHelp();
}

// Static, so the commands can be listed before a printer exists, as HwSimulator::controlHelp()
// does. A command added to control() needs its line here.
QStringList SimDnpPrinter::commandHelp()
{
    return {
        QStringLiteral("printer fault cover-open|paper-empty|ribbon-empty|paper-jam|<code>"),
        QStringLiteral("                          status code until cleared (aborts a print in progress)"),
        QStringLiteral("printer fault firmware-update   status replies \"FU ...\" until cleared"),
        QStringLiteral("printer clear             clear faults"),
        QStringLiteral("printer unplug | plug     remove the device and put it back"),
        QStringLiteral("printer withhold on|off   drop every reply"),
        QStringLiteral("printer stall on|off      stop taking data: the host's writes block once the line is full"),
        QStringLiteral("printer at <moment>[:n] <command>  run a printer command when the moment (n-th) comes:"),
        QStringLiteral("                          job (PAPER_FEED), plane-1|plane-2|plane-3 (its header, before its"),
        QStringLiteral("                          data), start (START), printing (half-way), printed (at the exit),"),
        QStringLiteral("                          feed, cut; e.g. \"printer at plane-2 fault paper-empty\""),
        QStringLiteral("printer delay <ms>        send replies that much later"),
        QStringLiteral("printer empty-reply       the next reply has length 0"),
        QStringLiteral("printer oversize-reply    the next reply announces 9000 bytes and sends none"),
        QStringLiteral("printer refill <n>        set the prints remaining"),
        QStringLiteral("printer mark              count a mark (for \"at <moment> mark\": a moment has come)"),
        QStringLiteral("printer state             status, cut-mode value, prints remaining, sheets, plugged, bytes"),
        QStringLiteral("                          of an incomplete frame, stalled, marks"),
        QStringLiteral("printer frames            headers (hex) and short payloads received since the last call"),
        QStringLiteral("  (the printer answers STATUS with the fault code, with 1600 once after a frame it"),
        QStringLiteral("  cannot use, with 1 while a sheet is in the paper path, else 0; and INFO CUT_MODE"),
        QStringLiteral("  with 0 idle, 1 printing, 10 sheet waiting, 20 feeding, 220 cutting, 9000 in a fault;"),
        QStringLiteral("  a print started while a sheet is in the paper path overprints it: fault 1300)"),
    };
}

// Serves both the control channel and reach(). Each command is matched with its number of words,
// so "fault" without a code ends in the error at the bottom, and so does an empty list, for which
// value(0) gives an empty string.
bool SimDnpPrinter::control(const QStringList& arguments, QStringList& output, QString& error)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    if (command == QLatin1String("fault") && count == 2) {
        return controlFault(arguments, error);
    }
    if (command == QLatin1String("at") && count >= 3) {
        // "at plane-2 fault paper-empty" passes on "plane-2", "fault" and "paper-empty". The
        // command part comes back to control() when its moment is reached.
        return m_moments.arm(arguments.mid(1), error);
    }
    if (command == QLatin1String("mark") && count == 1) {
        m_moments.mark();
        return true;
    }
    if (command == QLatin1String("stall") && count == 2) {
        bool stalled = false;
        if (!controlSwitch(arguments, stalled, error)) {
            return false;
        }
        m_port->setReading(!stalled);
        if (!stalled) {
            // Gives a half-received frame the full timeout again; otherwise what was left of the
            // running one could drop it before the host has written more.
            m_reader->resume();
        }
        return true;
    }
    if (command == QLatin1String("clear") && count == 1) {
        // Resets the three sources of a bad status that commands or frames set, but not the
        // supply: with no prints left, 1100 stays until a refill. An aborted print is not taken up
        // again.
        setFault(0);
        m_firmwareUpdate = false;
        m_dataError = 0;
        return true;
    }
    if (command == QLatin1String("unplug") && count == 1) {
        m_port->unplug();
        return true;
    }
    if (command == QLatin1String("plug") && count == 1) {
        if (!m_port->plug()) {
            error = QStringLiteral("cannot plug the printer in");
            return false;
        }
        return true;
    }
    if (command == QLatin1String("withhold") && count == 2) {
        bool withheld = false;
        if (!controlSwitch(arguments, withheld, error)) {
            return false;
        }
        m_replies->setWithheld(withheld);
        return true;
    }
    if ((command == QLatin1String("delay") || command == QLatin1String("refill")) && count == 2) {
        bool ok = false;
        const int value = arguments[1].toInt(&ok);
        // Shared by both commands: neither a delay nor a number of prints may be negative, while 0
        // is allowed.
        if (!ok || value < 0) {
            error = QStringLiteral("expected a number, got '%1'").arg(arguments[1]);
            return false;
        }
        if (command == QLatin1String("delay")) {
            m_replies->setDelayMs(value);
        } else {
            // Replaces the number and does not add to it. 0 makes the printer refuse jobs as if
            // its paper had run out.
            m_remaining = value;
        }
        return true;
    }
    if (command == QLatin1String("empty-reply") && count == 1) {
        m_replies->emptyOnce();
        return true;
    }
    if (command == QLatin1String("oversize-reply") && count == 1) {
        m_replies->oversizeOnce();
        return true;
    }
    if (command == QLatin1String("state") && count == 1) {
        output << stateLine();
        return true;
    }
    if (command == QLatin1String("frames") && count == 1) {
        output << m_frames;
        // Emptied after each call, so a frame is listed once.
        m_frames.clear();
        return true;
    }
    error = QStringLiteral("unknown printer command '%1'").arg(arguments.join(QLatin1Char(' ')));
    return false;
}

// Takes a known name or a bare number, so "fault 2000" makes STATUS answer "02000" until it is
// cleared.
bool SimDnpPrinter::controlFault(const QStringList& arguments, QString& error)
{
    const QString& name = arguments[1];
    if (name == QLatin1String("firmware-update")) {
        // An update has no code: it changes the form of the status reply, so it is a flag beside
        // the fault and does not abort a print.
        m_firmwareUpdate = true;
        return true;
    }
    for (const NamedFault& fault : namedFaults) {
        if (name == QLatin1String(fault.name)) {
            setFault(fault.code);
            return true;
        }
    }
    bool ok = false;
    const int code = name.toInt(&ok);
    // 0 would mean "no fault" to setFault(), and 1 is the normal status while a sheet is in the
    // paper path.
    if (!ok || code <= 1) {
        error = QStringLiteral("unknown fault '%1'").arg(name);
        return false;
    }
    setFault(code);
    return true;
}

// Needs two arguments, which the callers have checked by their count. On a refusal value is left
// as it was.
bool SimDnpPrinter::controlSwitch(const QStringList& arguments, bool& value, QString& error)
{
    if (arguments[1] != QLatin1String("on") && arguments[1] != QLatin1String("off")) {
        error = QStringLiteral("expected on or off, got '%1'").arg(arguments[1]);
        return false;
    }
    value = arguments[1] == QLatin1String("on");
    return true;
}

QString SimDnpPrinter::stateLine() const
{
    // -1 stands for the update, whose reply is no number. currentStatus() is used so that looking
    // at the state does not take the data error away from the host.
    const int status = m_firmwareUpdate ? -1 : currentStatus();
    return QStringLiteral("status %1 cut-mode %2 remaining %3 sheets %4 plugged %5 input %6 stalled %7 marks %8")
        .arg(status)
        .arg(cutModeValue())
        .arg(m_remaining)
        .arg(m_sheets)
        .arg(m_port->isPlugged() ? 1 : 0)
        .arg(m_reader->pending())
        .arg(m_port->isReading() ? 0 : 1)
        .arg(m_moments.marks());
}
