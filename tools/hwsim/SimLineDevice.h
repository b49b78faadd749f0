#pragma once

#include "SimControllable.h"
#include "SimUsbPort.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

class SimCutReport;

// Base of the simulated cutters: a device on a USB port that reads ";"-terminated commands and
// answers in lines. It owns the port and the framing, withholds replies on demand, takes the
// control verbs every cutter has ("clear", "unplug", "plug", "withhold on|off", "report" and the
// fault "unplug-mid-sheet") and writes each sheet's cut report. A cutter whose cable is pulled
// loses whatever it had received and not yet carried out.
class SimLineDevice : public QObject, public SimControllable
{
    Q_OBJECT

public:
    SimLineDevice(const QString& root, const SimUsbPort::Identity& identity, const QString& outputDir, QObject* parent);

    // Creates the output directory and plugs the device in.
    bool start();
    SimUsbPort* port() const;

    QString controlName() const override;
    bool control(const QStringList& arguments, QStringList& output, QString& error) override;

protected:
    // One command without its ";", trimmed; empty commands are passed on too.
    virtual void execute(const QString& command) = 0;
    // Whether the device carries out commands now; those it does not wait until runPending.
    virtual bool takesCommands() const;
    // The device's own control commands, after the common ones.
    virtual bool controlDevice(const QStringList& arguments, QStringList& output, QString& error) = 0;
    // "clear": the device's faults end.
    virtual void clearFaults() = 0;

    // A reply line, unless replies are withheld.
    void reply(const QString& line);
    bool withholding() const { return m_withhold; }
    // Carries out the commands received while the device took none.
    void runPending();
    void unplug();
    // Pulls the cable when the fault "unplug-mid-sheet" is armed, as the knife goes down on
    // sheet, and plugs it back after the fault's time; true when it did.
    bool unplugIfArmed(int sheet);

    // Writes the report's track picture and json, with "sheet" set to sheet and "picture" to the
    // picture's path, as cut-<sheet>.png and cut-<sheet>.json in the output directory, each
    // written aside and renamed so that whoever watches the directory never reads half a file.
    // "report" answers with json from then on. Returns the picture's path.
    QString writeReport(int sheet, const SimCutReport& report, QJsonObject json);

private:
    void receive(const QByteArray& data);
    bool controlUnplugMidSheet(const QStringList& arguments, QString& error);

    SimUsbPort* m_port;
    QString m_outputDir;
    QByteArray m_input;
    bool m_withhold = false;
    int m_unplugMidSheetMs = -1;
    QJsonObject m_lastReport;
};
