/*
 * Turns the merged status map into a list of known faults and the keys that report them.
 * statusKeys() builds on current(), which gathers ids from one reader each for printer, cutter and
 * sheet, picks their rows from a fixed table and sorts these by gravity; the first one fills the
 * single-fault keys. Nothing is remembered between calls, so a fault lasts as long as the status
 * shows it. A new fault needs both a table row and a reader that yields its id.
 */
#include "VelaFaults.h"

#include <QStringList>

#include <algorithm>

namespace {

using Severity = VelaFaults::Severity;

const QString printer = QStringLiteral("printer");
const QString cutter = QStringLiteral("cutter");
const QString queue = QStringLiteral("queue");

// The printer's status words that only service can mend.
const QStringList printerFailures{"ConfigurationError", "HeadVoltageError", "HeadPositionError",
                                  "FanError",           "CutterError",      "PinchRollerPosError",
                                  "RibbonTensionError", "SecurityCardError"};
// The printer's status words that are faults of their own, named as the printer names them.
const QStringList printerWords{"CoverOpen", "NoScrapBox",  "PaperEmpty",   "RibbonEmpty",
                               "PaperJam",  "RibbonError", "MediaMismatch"};
// The cutter's sensor words as the status names them.
const QStringList sensorWords{"LidOpen", "PowerFail", "PrinterMissing"};

// Served as "" rather than left out: a client sees the fault has gone.
QString served(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

const QList<VelaFaults::Fault>& VelaFaults::table()
{
    // Built on the first call and shared afterwards, so references to it stay valid. Row order
    // counts: among faults of equal severity the earlier row is reported first. The ids must match
    // the words in the lists above, since current() silently drops an id that has no row.
    static const QList<Fault> faults{
        {"PrinterAbsent", printer, Severity::Error, "Printer not reachable",
         "Check that the printer is switched on and its USB cable is plugged in"},
        {"PaperEmpty", printer, Severity::Warning, "Printer out of paper",
         "Load paper and ribbon, then close the cover"},
        {"RibbonEmpty", printer, Severity::Warning, "Printer ribbon used up",
         "Load a new ribbon and its paper, then close the cover"},
        {"CoverOpen", printer, Severity::Warning, "Printer cover open", "Close the printer's cover"},
        {"PaperJam", printer, Severity::Error, "Paper jam in the printer",
         "Open the cover, pull the jammed paper out, cut its end straight and close the cover"},
        {"RibbonError", printer, Severity::Error, "Printer ribbon fault",
         "Take the ribbon out, wind it taut, put it back and close the cover"},
        {"MediaMismatch", printer, Severity::Error, "Paper and ribbon do not match",
         "Load paper and ribbon of the same kind, then close the cover"},
        {"NoScrapBox", printer, Severity::Warning, "Printer scrap box missing",
         "Empty the scrap box and put it back into the printer"},
        {"PrinterFailure", printer, Severity::Error, "Printer hardware fault",
         "Switch the printer off and on again; if the fault stays, call service"},
        {"PaperLow", printer, Severity::Notice, "Paper running low", "Have a new set of paper and ribbon ready"},
        {"CutterAbsent", cutter, Severity::Error, "Cutter not reachable",
         "Check that the cutter is switched on and its USB cable is plugged in"},
        {"LidOpen", cutter, Severity::Warning, "Cutter lid open",
         "Close the cutter's lid; a sheet that was inside is printed again"},
        {"PowerFail", cutter, Severity::Error, "Cutter power failing", "Check the cutter's power supply and its cable"},
        {"PrinterMissing", cutter, Severity::Warning, "Cutter does not see the printer",
         "Push the cutter firmly against the printer's paper exit"},
        {"CutterServiceMode", cutter, Severity::Warning, "Cutter in service mode",
         "Close the lid and check the cutter; it goes on by itself"},
        {"ServiceDisabled", cutter, Severity::Notice, "Printer and cutter released",
         "Press Enable service to take them back"},
        {"NoMarks", queue, Severity::Warning, "Cutter found no marks on the sheet",
         "Check that the marks print clean and the cutter's mark sensor is free; the sheet is printed again"},
        {"NoPaperEdges", queue, Severity::Warning, "Cutter found no paper edge",
         "Check that the sheet lies straight in the cutter; the sheet is printed again"},
    };
    return faults;
}

VelaFaults::Fault VelaFaults::find(const QString& id)
{
    for (const Fault& fault : table()) {
        if (fault.id == id)
            return fault;
    }
    return Fault();
}

QString VelaFaults::severityName(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    // Shares the final return, which also covers a value outside the enum. With no default label,
    // compilers can warn when a new severity is left out.
    case Severity::Notice:
        break;
    }
    return QStringLiteral("notice");
}

QList<VelaFaults::Fault> VelaFaults::current(const QVariantMap& status, const Limits& limits)
{
    const QStringList ids = printerFaults(status, limits) + cutterFaults(status) + sheetFaults(status);
    QList<Fault> faults;
    // Walking the table instead of the ids puts the faults in row order and takes each one once,
    // even if its id was gathered twice.
    for (const Fault& fault : table()) {
        if (ids.contains(fault.id))
            faults.append(fault);
    }
    // Must be stable so that equals keep their row order. With PaperEmpty, PowerFail and
    // PrinterMissing showing, the error PowerFail moves to the front and the warnings follow as
    // PaperEmpty, PrinterMissing.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const Fault& a, const Fault& b) { return int(a.severity) > int(b.severity); });
    return faults;
}

QVariantMap VelaFaults::toMap(const Fault& fault)
{
    return {{"fault", fault.id},
            {"device", fault.device},
            {"severity", severityName(fault.severity)},
            {"text", fault.text},
            {"remedy", fault.remedy}};
}

QVariantMap VelaFaults::statusKeys(const QVariantMap& status, const Limits& limits)
{
    const QList<Fault> faults = current(status, limits);
    QVariantList list;
    for (const Fault& fault : faults)
        list.append(toMap(fault));
    // With no faults this is a default Fault: its texts are null, but its severity is Notice.
    // Hence the isEmpty() test for "faultSeverity" below, without which a machine with no fault
    // would report "notice".
    const Fault first = faults.value(0);
    // The copy the queue holds back while the machine cannot take it.
    const bool waits = !faults.isEmpty() && status.value("queueState").toString().startsWith("waiting for")
        && !status.value("queueOrder").toString().isEmpty();
    return {{"faults", list},
            {"fault", served(first.id)},
            {"faultSeverity", served(faults.isEmpty() ? QString() : severityName(first.severity))},
            {"faultText", served(first.text)},
            {"faultRemedy", served(first.remedy)},
            {"faultOrder", served(waits ? status.value("queueOrder").toString() : QString())},
            {"faultCopy", waits ? status.value("queueCopy").toInt() : 0},
            {"faultCopies", waits ? status.value("queueCopies").toInt() : 0},
            {"printCountState", printCountState(status, limits)}};
}

QStringList VelaFaults::printerFaults(const QVariantMap& status, const Limits& limits)
{
    // The word yields at most one fault. Eight words share PrinterFailure, among them CutterError,
    // which therefore counts against the printer and not the cutter. A word on no list yields
    // nothing.
    const QString word = status.value("printerStatus").toString();
    QStringList ids;
    if (word == "CommunicationError")
        ids << "PrinterAbsent";
    else if (printerWords.contains(word))
        ids << word;
    else if (printerFailures.contains(word))
        ids << "PrinterFailure";
    // "low" excludes "out", so PaperLow never appears beside PaperEmpty or RibbonEmpty, which both
    // force "out".
    if (printCountState(status, limits) == "low")
        ids << "PaperLow";
    return ids;
}

QStringList VelaFaults::cutterFaults(const QVariantMap& status)
{
    const QString state = status.value("cutterStatus").toString();
    // Returns before the sensors are read, so sensor words still in the status add no faults for a
    // cutter that is unreachable or, below, released.
    if (state == "WaitForConnection" || state == "CommunicationError")
        return {"CutterAbsent"};
    if (state == "WaitForService")
        return {"ServiceDisabled"};
    QStringList ids;
    // Whole words are compared and nothing is trimmed, so the list needs bare commas:
    // "LidOpen,PowerFail" gives two faults.
    const QStringList sensors = status.value("cutterSensors").toString().split(',', Qt::SkipEmptyParts);
    for (const QString& word : sensorWords) {
        if (sensors.contains(word))
            ids << word;
    }
    // Service mode is reported only when no sensor gives a more exact cause; with the lid open,
    // LidOpen stands alone.
    if (state == "ServiceMode" && ids.isEmpty())
        ids << "CutterServiceMode";
    return ids;
}

// The queue names the reason of the last sheet the cutter could not work until a sheet is cut.
QStringList VelaFaults::sheetFaults(const QVariantMap& status)
{
    const QString reason = status.value("queueSheetFault").toString();
    // The phrase may sit anywhere in the text. A text with both phrases counts as NoMarks, and a
    // missing key as no fault.
    if (reason.contains("marks"))
        return {"NoMarks"};
    if (reason.contains("paper edges"))
        return {"NoPaperEdges"};
    return {};
}

QString VelaFaults::printCountState(const QVariantMap& status, const Limits& limits)
{
    const QVariant count = status.value("printCountRemaining");
    const QString word = status.value("printerStatus").toString();
    // isValid() comes first because a missing count converts to 0 and would read as "out". With a
    // warning limit of 20, a count of 0 gives "out", 19 gives "low" and 20 gives "ok"; without a
    // count, only the status word can give "out".
    if (word == "PaperEmpty" || word == "RibbonEmpty" || (count.isValid() && count.toInt() <= 0))
        return QStringLiteral("out");
    if (count.isValid() && count.toInt() < limits.printsLeftWarning)
        return QStringLiteral("low");
    return QStringLiteral("ok");
}
