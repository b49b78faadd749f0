/*
 * Collects the port's bytes in m_input, cuts them at semicolons and hands the commands to the
 * derived cutter one by one. Commands wait in the buffer while the cutter takes none, until
 * runPending is called again or more bytes arrive. Control verbs not handled here go on to
 * controlDevice. The JSON of the last sheet written is kept to answer the report verb.
 */
#include "SimLineDevice.h"

#include "SimCutReport.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

SimLineDevice::SimLineDevice(const QString& root, const SimUsbPort::Identity& identity, const QString& outputDir,
                             QObject* parent)
    : QObject(parent)
    , m_port(new SimUsbPort(root, identity, this))
    , m_outputDir(outputDir)
{
    connect(m_port, &SimUsbPort::received, this, &SimLineDevice::receive);
}

bool SimLineDevice::start()
{
    if (!QDir().mkpath(m_outputDir)) {
        qCritical("%s: cannot create the output directory %s", qPrintable(controlName()), qPrintable(m_outputDir));
        return false;
    }
    return m_port->plug();
}

SimUsbPort* SimLineDevice::port() const
{
    return m_port;
}

QString SimLineDevice::controlName() const
{
    return QStringLiteral("cutter");
}

bool SimLineDevice::takesCommands() const
{
    return true;
}

void SimLineDevice::receive(const QByteArray& data)
{
    m_input += data;
    runPending();
}

void SimLineDevice::runPending()
{
    int end;
    // Port and cutter are asked again before each command, since carrying one out can change
    // either. A tail without its semicolon stays in the buffer for the next bytes.
    while (m_port->isPlugged() && takesCommands() && (end = m_input.indexOf(';')) >= 0) {
        const QString command = QString::fromLatin1(m_input.left(end)).trimmed();
        // The command leaves the buffer before it runs, so a runPending called from within execute
        // cannot run it twice.
        m_input.remove(0, end + 1);
        execute(command);
    }
}

void SimLineDevice::reply(const QString& line)
{
    if (m_withhold) {
        qInfo("%s: reply '%s' withheld", qPrintable(controlName()), qPrintable(line));
        return;
    }
    m_port->send(line.toLatin1() + ";\r\n");
}

void SimLineDevice::unplug()
{
    m_port->unplug();
    // Half a command left here would be joined to the first bytes received after the next plug.
    m_input.clear();
}

bool SimLineDevice::unplugIfArmed(int sheet)
{
    // A negative time means not armed; 0 is armed and plugs back in as soon as the event loop
    // runs.
    if (m_unplugMidSheetMs < 0)
        return false;
    const int milliseconds = m_unplugMidSheetMs;
    // Disarmed first, so one arming pulls the cable once.
    m_unplugMidSheetMs = -1;
    qInfo("%s: unplugged in the middle of sheet %d", qPrintable(controlName()), sheet);
    // The sheet stays in the device, as in one whose cable is pulled.
    unplug();
    // With this as its context, the call is dropped if the device is destroyed before the time is
    // up.
    QTimer::singleShot(milliseconds, this, [this] { m_port->plug(); });
    return true;
}

QString SimLineDevice::writeReport(int sheet, const SimCutReport& report, QJsonObject json)
{
    const QDir output(m_outputDir);
    // Padded to four digits: sheet 7 gives cut-0007, and 12345 keeps all its digits.
    const QString base = QStringLiteral("cut-%1").arg(sheet, 4, 10, QLatin1Char('0'));
    const QString picturePath = output.filePath(base + ".png");
    json.insert("sheet", sheet);
    json.insert("picture", picturePath);
    QSaveFile picture(picturePath);
    if (!picture.open(QIODevice::WriteOnly) || !report.trackPicture().save(&picture, "PNG") || !picture.commit())
        qCritical("%s: cannot write %s.png", qPrintable(controlName()), qPrintable(base));
    // The JSON follows the picture, so unless the picture failed, whoever sees the JSON finds the
    // picture it names.
    QSaveFile file(output.filePath(base + ".json"));
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        qCritical("%s: cannot write %s.json", qPrintable(controlName()), qPrintable(base));
    m_lastReport = json;
    return picturePath;
}

bool SimLineDevice::control(const QStringList& arguments, QStringList& output, QString& error)
{
    const QString command = arguments.value(0);
    const int count = arguments.size();
    // The count is not tested here, so that surplus arguments get this fault's own error. Other
    // faults fall through to controlDevice.
    if (command == QLatin1String("fault") && arguments.value(1) == QLatin1String("unplug-mid-sheet"))
        return controlUnplugMidSheet(arguments, error);
    if (command == QLatin1String("clear") && count == 1) {
        // Withholding is not ended here; it lasts until "withhold off".
        m_unplugMidSheetMs = -1;
        clearFaults();
        return true;
    }
    if (command == QLatin1String("unplug") && count == 1) {
        unplug();
        return true;
    }
    if (command == QLatin1String("plug") && count == 1) {
        if (!m_port->plug()) {
            error = QStringLiteral("cannot plug the %1 in").arg(controlName());
            return false;
        }
        return true;
    }
    if (command == QLatin1String("withhold") && count == 2) {
        if (arguments.at(1) != QLatin1String("on") && arguments.at(1) != QLatin1String("off")) {
            error = QStringLiteral("expected on or off, got '%1'").arg(arguments.at(1));
            return false;
        }
        m_withhold = arguments.at(1) == QLatin1String("on");
        return true;
    }
    if (command == QLatin1String("report") && count == 1) {
        output << QString::fromUtf8(QJsonDocument(m_lastReport).toJson(QJsonDocument::Compact));
        return true;
    }
    return controlDevice(arguments, output, error);
}

bool SimLineDevice::controlUnplugMidSheet(const QStringList& arguments, QString& error)
{
    // Two arguments give the default of 2000 ms. With three, toInt sets ok again by whether the
    // time is a number; more than three leave it false.
    bool ok = arguments.size() <= 3;
    const int milliseconds = arguments.size() == 3 ? arguments.at(2).toInt(&ok) : 2000;
    if (!ok || milliseconds < 0) {
        error = QStringLiteral("unplug-mid-sheet takes milliseconds");
        return false;
    }
    m_unplugMidSheetMs = milliseconds;
    return true;
}
