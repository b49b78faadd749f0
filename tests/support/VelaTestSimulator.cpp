/*
 * Runs vela-hwsim as a child process and talks to it over two channels: its standard output, read
 * only for the ready line, and a local control socket for everything after that. The device root
 * is a temporary directory that holds the socket, the log and the output files, so the path
 * getters work from m_root alone. start() changes the environment of the test process and stop()
 * puts it back, so drivers that read the variable belong between the two calls. inject() and
 * takePrinterFrames() both go through command().
 */
#include "VelaTestSimulator.h"

#include "VelaTiming.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QtTest>

namespace {
// Applies to the launch and then afresh to each wait for output, so it limits silence, not the
// whole start.
constexpr int startTimeoutMs = 30000;
// Bounds the connection, each silent gap in an answer, and the exit after quit.
constexpr int answerTimeoutMs = 30000;
}

VelaTestSimulator::Options VelaTestSimulator::Options::timeScaled() const
{
    Options scaled = *this;
    scaled.printTimeMs = VelaTiming::ms(printTimeMs);
    scaled.cutTimeMs = VelaTiming::ms(cutTimeMs);
    return scaled;
}

VelaTestSimulator::VelaTestSimulator()
    : m_root(QDir::tempPath() + QStringLiteral("/vela-hwsim-XXXXXX"))
{
}

VelaTestSimulator::~VelaTestSimulator()
{
    stop();
}

bool VelaTestSimulator::start()
{
    return start(Options());
}

bool VelaTestSimulator::start(const Options& options)
{
    // A second start while the process runs is refused, as is one whose temporary directory could
    // not be created.
    if (!m_root.isValid() || isRunning()) {
        return false;
    }
    QStringList arguments{QStringLiteral("--root"),       deviceRoot(),
                          QStringLiteral("--print-time"), QString::number(options.printTimeMs),
                          QStringLiteral("--cut-time"),   QString::number(options.cutTimeMs),
                          QStringLiteral("--prints"),     QString::number(options.prints),
                          QStringLiteral("--printer-id"), options.printerId,
                          QStringLiteral("--no-stdin")};
    if (options.autoCut) {
        arguments << QStringLiteral("--auto-cut");
    }
    arguments << options.extraArguments;
    // Standard error goes to a file, which log() can read while the process runs. Append keeps the
    // log of an earlier run on the same root.
    m_process.setStandardErrorFile(m_root.filePath(QStringLiteral("hwsim.log")), QIODevice::Append);
    m_process.start(QStringLiteral(VELA_BIN_DIR "/vela-hwsim"), arguments);
    if (!m_process.waitForStarted(startTimeoutMs)) {
        qWarning("VelaTestSimulator: vela-hwsim did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // waitForReadyRead() may return with part of a line, so the loop goes on until a whole one is
    // there.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(startTimeoutMs)) {
            qWarning("VelaTestSimulator: vela-hwsim did not get ready:\n%s", qPrintable(log()));
            stop();
            return false;
        }
    }
    if (!m_process.readLine().startsWith("vela-hwsim ready")) {
        qWarning("VelaTestSimulator: unexpected first line from vela-hwsim:\n%s", qPrintable(log()));
        stop();
        return false;
    }
    // The flag tells an unset variable from an empty one, so that stop() knows whether to write
    // the old value back or remove the variable.
    m_hadDeviceRoot = qEnvironmentVariableIsSet("VELA_DEVICE_ROOT");
    m_previousDeviceRoot = qgetenv("VELA_DEVICE_ROOT");
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(deviceRoot()));
    return true;
}

void VelaTestSimulator::stop()
{
    // Makes stop() repeatable: the destructor after an explicit stop() leaves the environment
    // alone.
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    command(QStringLiteral("quit"));
    if (!m_process.waitForFinished(answerTimeoutMs)) {
        m_process.killGroup();
    }
    if (m_hadDeviceRoot) {
        qputenv("VELA_DEVICE_ROOT", m_previousDeviceRoot);
    } else {
        qunsetenv("VELA_DEVICE_ROOT");
    }
}

bool VelaTestSimulator::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

QString VelaTestSimulator::deviceRoot() const
{
    return m_root.path();
}

QString VelaTestSimulator::outputDir() const
{
    return m_root.filePath(QStringLiteral("output"));
}

QString VelaTestSimulator::controlSocket() const
{
    return m_root.filePath(QStringLiteral("control.sock"));
}

QString VelaTestSimulator::log() const
{
    QFile file(m_root.filePath(QStringLiteral("hwsim.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

QStringList VelaTestSimulator::command(const QString& line, bool* ok)
{
    if (ok) {
        *ok = false;
    }
    // Each command has its own connection, so no unread answer can spill into the next one.
    QLocalSocket socket;
    socket.connectToServer(controlSocket());
    if (!socket.waitForConnected(answerTimeoutMs)) {
        qWarning("VelaTestSimulator: no control connection: %s", qPrintable(socket.errorString()));
        return {};
    }
    socket.write(line.toUtf8() + '\n');
    QStringList answer;
    for (;;) {
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(answerTimeoutMs)) {
                qWarning("VelaTestSimulator: no answer to '%s'", qPrintable(line));
                // The lines gathered so far are returned with ok still false; only ok tells a
                // cut-off answer from a complete one.
                return answer;
            }
        }
        const QString reply = QString::fromUtf8(socket.readLine()).trimmed();
        if (reply == QLatin1String("OK")) {
            if (ok) {
                *ok = true;
            }
            return answer;
        }
        if (reply.startsWith(QLatin1String("ERR"))) {
            qWarning("VelaTestSimulator: '%s' refused: %s", qPrintable(line), qPrintable(reply));
            return answer;
        }
        answer << reply;
    }
}

bool VelaTestSimulator::inject(const QString& line)
{
    bool ok = false;
    command(line, &ok);
    return ok;
}

QList<VelaTestSimulator::Frame> VelaTestSimulator::takePrinterFrames()
{
    QList<Frame> frames;
    for (const QString& line : command(QStringLiteral("printer frames"))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        // A line is header and payload in hex, with "-" for no payload: "1b50 -" gives the header
        // bytes 1b 50 and an empty payload. value() turns a missing field into an empty string
        // instead of failing.
        const QByteArray payload = parts.value(1) == QLatin1String("-") ? QByteArray() : parts.value(1).toLatin1();
        frames.append(Frame{QByteArray::fromHex(parts.value(0).toLatin1()), QByteArray::fromHex(payload)});
    }
    return frames;
}

QStringList VelaTestSimulator::sheetFiles() const
{
    const QDir output(outputDir());
    QStringList files;
    for (const QString& name : output.entryList({QStringLiteral("sheet-*.png")}, QDir::Files, QDir::Name)) {
        files << output.filePath(name);
    }
    return files;
}

QString VelaTestSimulator::cutReportFile(int sheet) const
{
    // The number is padded to four digits: sheet 7 gives cut-0007.json.
    return QDir(outputDir()).filePath(QStringLiteral("cut-%1.json").arg(sheet, 4, 10, QLatin1Char('0')));
}

QJsonObject VelaTestSimulator::cutReport(int sheet, int timeoutMs) const
{
    const QString name = cutReportFile(sheet);
    // qWaitFor() keeps the event loop running, so queued signals still arrive during the wait.
    if (timeoutMs > 0 && !QTest::qWaitFor([&] { return QFile::exists(name); }, timeoutMs))
        return QJsonObject();
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    // Content that is not a JSON object also gives an empty object, just like a missing file.
    return QJsonDocument::fromJson(file.readAll()).object();
}
