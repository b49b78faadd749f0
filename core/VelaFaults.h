#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// What can keep the machine from working, each with the short text an operator reads, what to do
// about it and how grave it is; and which of them the merged status of printer, cutter and queue
// shows now. The ids are the words the journal and the status carry ("PaperEmpty", "LidOpen").
class VelaFaults
{
public:
    // In ascending gravity; the names are the syslog priorities they are logged at.
    enum class Severity { Notice, Warning, Error };

    struct Fault
    {
        QString id;
        QString device; // "printer", "cutter" or "queue"
        Severity severity = Severity::Notice;
        QString text;
        QString remedy;
    };

    // How many prints may be left before the paper counts as running low, from the settings.
    struct Limits
    {
        int printsLeftWarning = 0;
    };

    // Every fault known, in the order the page and the documentation list them.
    static const QList<Fault>& table();
    // The fault of that id; an empty id for one not in the table.
    static Fault find(const QString& id);
    static QString severityName(Severity severity);

    // The faults the status shows, gravest first (the table's order among equals).
    static QList<Fault> current(const QVariantMap& status, const Limits& limits);
    // The status keys that tell of them: "faults" (a list of objects with "fault", "device",
    // "severity", "text" and "remedy"), the gravest one's "fault", "faultSeverity",
    // "faultText" and "faultRemedy" (empty texts for none), the copy that waits for the machine
    // as "faultOrder", "faultCopy" and "faultCopies" (empty, 0 and 0 when none does or nothing
    // is wrong), and "printCountState": "out", "low" or "ok".
    static QVariantMap statusKeys(const QVariantMap& status, const Limits& limits);
    static QVariantMap toMap(const Fault& fault);

private:
    static QStringList printerFaults(const QVariantMap& status, const Limits& limits);
    static QStringList cutterFaults(const QVariantMap& status);
    static QStringList sheetFaults(const QVariantMap& status);
    static QString printCountState(const QVariantMap& status, const Limits& limits);
};
