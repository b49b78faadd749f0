/*
 * Runs as one of two programs, chosen by the first argument: with "ctl" it is a client that sends
 * control commands to a running simulator, otherwise it is the simulator itself. Both describe
 * their options to a QCommandLineParser and pass through processCommandLine(), which ends the
 * process on a usage error, --help or --version. The simulator's path turns the option texts into
 * HwSimulator::Options, refuses bad values before anything is started, and then stays in the event
 * loop. The client's path works out the socket, connects and returns the worst result as its exit
 * status.
 */
#include "HwSimulator.h"
#include "SimControlClient.h"
#include "SimIntegerPair.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// Every mistake on the command line ends with this code; 1 is left for a simulator that cannot start.
constexpr int usageError = 2;

// Parses like QCommandLineParser::process(), except that a usage error exits with usageError.
void processCommandLine(QCommandLineParser& parser, const QStringList& arguments)
{
    // Comes before the help and version checks, so an unknown option is an error even next to
    // --help.
    if (!parser.parse(arguments)) {
        fprintf(stderr, "%s: %s\n\n%s", qPrintable(QCoreApplication::applicationName()), qPrintable(parser.errorText()),
                qPrintable(parser.helpText()));
        exit(usageError);
    }
    // parse() does not act on these two options by itself, as process() would. The caller has to
    // have added both to the parser, since they are looked up by name here.
    if (parser.isSet(QStringLiteral("version"))) {
        printf("%s %s\n", qPrintable(QCoreApplication::applicationName()), VELA_VERSION);
        exit(0);
    }
    if (parser.isSet(QStringLiteral("help"))) {
        fputs(qPrintable(parser.helpText()), stdout);
        exit(0);
    }
}

// Reads two hexadecimal numbers, so "1452:8b01" gives 0x1452 and 0x8b01. With more or fewer than
// two parts the outputs stay untouched; after other failures they may hold unusable values, so the
// caller has to check the result.
bool parseUsbId(const QString& text, quint16& vendor, quint16& product)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    bool vendorOk = false;
    bool productOk = false;
    if (parts.size() == 2) {
        const uint v = parts[0].toUInt(&vendorOk, 16);
        const uint p = parts[1].toUInt(&productOk, 16);
        // Has to be checked before the narrowing below, which would otherwise turn 12345 into
        // 0x2345.
        vendorOk = vendorOk && v <= 0xffff;
        productOk = productOk && p <= 0xffff;
        vendor = quint16(v);
        product = quint16(p);
    }
    return vendorOk && productOk;
}

// Accepts any whole number from 0 up. On failure the value has been overwritten all the same, so
// it must not be used then.
bool parseMilliseconds(const QString& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= 0;
}

// The command list comes from a static function, so the help can be printed before a simulator
// exists.
QString description()
{
    return QStringLiteral(
               "Stands in for the Vela hardware: a DNP DS620-family printer, and with --cutter vela the Vela\n"
               "cutter unit or with --cutter orla the Orla cutter beside it, presented as USB printer-class\n"
               "devices below a device root\n"
               "(point VELA_DEVICE_ROOT of the service at it). Printed sheets are\n"
               "written as PNG files to the output directory.\n\n"
               "Control commands, one per line, on the control socket or on standard input; each answer ends\n"
               "with \"OK\" or \"ERR <reason>\". \"vela-hwsim ctl --root <dir> 'command'\" sends one to a running\n"
               "simulator (see vela-hwsim ctl --help):\n  ")
        + HwSimulator::controlHelp().join(QStringLiteral("\n  "));
}

// Sends each command in turn (without any, the lines of standard input as they come); the worst
// result counts, and an unreachable simulator ends the run.
int sendCommands(SimControlClient& client, const QStringList& commands)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    int status = SimControlClient::Answered;
    const auto send = [&](const QString& command) {
        const int result = client.send(command, out, err);
        // Relies on the result codes rising with severity: OK, refused, OK ends with the status
        // for refused.
        status = qMax(status, result);
        // Only a lost simulator stops the run; after a refused command the following ones are
        // still sent.
        return result != SimControlClient::Unreachable;
    };
    if (!commands.isEmpty()) {
        for (const QString& command : commands) {
            if (!send(command))
                break;
        }
        return status;
    }
    QTextStream in(stdin);
    QString line;
    while (in.readLineInto(&line)) {
        // Blank lines are skipped without ending the loop, which runs until the input ends or the
        // simulator cannot be reached.
        if (!line.trimmed().isEmpty() && !send(line.trimmed()))
            break;
    }
    return status;
}

// "vela-hwsim ctl [options] [command...]": each argument is one command line.
int runControlClient(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vela-hwsim ctl"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sends control commands to a running vela-hwsim and prints its answers. Each command\n"
                       "argument is one line (quote it); without any, lines are read from standard input.\n"
                       "Exit status: 0 when every command was answered OK, 1 when one was refused, 2 when\n"
                       "the simulator could not be reached. \"vela-hwsim ctl help\" lists the commands."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption root(QStringLiteral("root"),
                                  QStringLiteral("The simulator's device root (default VELA_DEVICE_ROOT)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Its control socket (default <root>/control.sock)."),
                                     QStringLiteral("path"));
    parser.addOptions({root, control});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("A control command, such as "
                                                "\"printer fault paper-empty\"."));
    // The parser takes the first entry for the program's name. "vela-hwsim ctl --root dir"
    // therefore becomes "vela-hwsim ctl" and "--root", "dir"; left in place, "ctl" would count as
    // a positional argument and be sent as a command.
    QStringList arguments = app.arguments();
    arguments[0] += QStringLiteral(" ctl");
    arguments.removeAt(1);
    processCommandLine(parser, arguments);

    // A --root on the command line wins over the environment variable, and --control wins over
    // both.
    const QString deviceRoot = parser.isSet(root) ? parser.value(root) : qEnvironmentVariable("VELA_DEVICE_ROOT");
    QString socketPath = parser.value(control);
    // The name has to match the default that main() gives the simulator's control socket, or the
    // two would not meet.
    if (socketPath.isEmpty() && !deviceRoot.isEmpty())
        socketPath = QDir(deviceRoot).filePath(QStringLiteral("control.sock"));
    QTextStream err(stderr);
    if (socketPath.isEmpty()) {
        err << "vela-hwsim ctl: say which simulator: --root, --control or VELA_DEVICE_ROOT\n\n" << parser.helpText();
        return usageError;
    }
    // A name without a leading slash would be looked for in the temporary directory.
    SimControlClient client(QFileInfo(socketPath).absoluteFilePath());
    if (!client.connectToSimulator(err))
        return SimControlClient::Unreachable;
    // Each remaining argument is sent as one line, which is why a command of several words has to
    // be quoted.
    return sendCommands(client, parser.positionalArguments());
}
}

int main(int argc, char** argv)
{
    // Has to come before QGuiApplication is created: the client makes its own application object,
    // and a process may have only one at a time.
    if (argc > 1 && qstrcmp(argv[1], "ctl") == 0)
        return runControlClient(argc, argv);
    // Qt reads the variable while QGuiApplication is being constructed, so it has to be set before
    // that. The offscreen platform needs no display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vela-hwsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Device root to create (required)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption control(QStringLiteral("control"),
                                     QStringLiteral("Control socket (default <root>/control.sock)."),
                                     QStringLiteral("path"));
    const QCommandLineOption output(QStringLiteral("output"),
                                    QStringLiteral("Directory for printed sheets (default <root>/output)."),
                                    QStringLiteral("dir"));
    // The last argument is the default, and it goes through the same parsing as a value typed by
    // the user. The help text repeats it by hand, so a new default has to be changed in both
    // places here and below.
    const QCommandLineOption printerId(QStringLiteral("printer-id"),
                                       QStringLiteral("Printer USB id vendor:product (default 1452:8b01)."),
                                       QStringLiteral("id"), QStringLiteral("1452:8b01"));
    const QCommandLineOption printTime(QStringLiteral("print-time"),
                                       QStringLiteral("Milliseconds a sheet takes to print (default 12000)."),
                                       QStringLiteral("ms"), QStringLiteral("12000"));
    const QCommandLineOption cutTime(QStringLiteral("cut-time"),
                                     QStringLiteral("Milliseconds the printer's cutter takes (default 500)."),
                                     QStringLiteral("ms"), QStringLiteral("500"));
    const QCommandLineOption frameTimeout(QStringLiteral("frame-timeout"),
                                          QStringLiteral("Milliseconds after which the printer drops a frame whose "
                                                         "bytes stop coming (default 2000)."),
                                          QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption prints(QStringLiteral("prints"),
                                    QStringLiteral("Prints remaining on the loaded medium (default 400)."),
                                    QStringLiteral("n"), QStringLiteral("400"));
    const QCommandLineOption autoCut(
        QStringLiteral("auto-cut"),
        QStringLiteral("Cut and drop each sheet after printing, as without a cutter unit."));
    const QCommandLineOption noStdin(QStringLiteral("no-stdin"),
                                     QStringLiteral("Do not read commands from standard input."));
    const QCommandLineOption cutter(QStringLiteral("cutter"),
                                    QStringLiteral("Cutter beside the printer: none, vela or orla (default none)."),
                                    QStringLiteral("type"), QStringLiteral("none"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the cutter's sheet placement (default 1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption knifeError(
        QStringLiteral("knife-error"),
        QStringLiteral("Steps the cutter's stored knife offset is off, dx,dy (default 0,0)."), QStringLiteral("dx,dy"),
        QStringLiteral("0,0"));
    const QCommandLineOption scaleError(QStringLiteral("scale-error"),
                                        QStringLiteral("Percent the Orla's axes move too far, x,y (default 0,0)."),
                                        QStringLiteral("x,y"), QStringLiteral("0,0"));
    const QCommandLineOption serial(
        QStringLiteral("serial"),
        QStringLiteral("The Vela cutter's serial number, up to 11 characters (default VS-4711-C)."),
        QStringLiteral("text"), QStringLiteral("VS-4711-C"));
    parser.addOptions({root, control, output, printerId, printTime, cutTime, frameTimeout, prints, autoCut, noStdin,
                       cutter, seed, knifeError, scaleError, serial});
    processCommandLine(parser, app.arguments());
    // The parser collects stray words without complaint, so they are refused here. "ctl" placed
    // after an option ends up here too.
    if (!parser.positionalArguments().isEmpty()) {
        fprintf(stderr, "vela-hwsim: unknown argument '%s'\n\n%s", qPrintable(parser.positionalArguments().first()),
                qPrintable(parser.helpText()));
        return usageError;
    }

    HwSimulator::Options options;
    options.root = parser.value(root);
    // Has to be checked before absolutePath(), which would turn an empty path into the current
    // directory.
    if (options.root.isEmpty()) {
        fprintf(stderr, "vela-hwsim: --root is required\n\n%s", qPrintable(parser.helpText()));
        return usageError;
    }
    options.root = QDir(options.root).absolutePath();
    options.controlSocket =
        parser.isSet(control) ? parser.value(control) : options.root + QStringLiteral("/control.sock");
    options.printer.outputDir =
        parser.isSet(output) ? QDir(parser.value(output)).absolutePath() : options.root + QStringLiteral("/output");
    options.printer.autoCut = parser.isSet(autoCut);
    options.readStandardInput = !parser.isSet(noStdin);
    // The number of prints goes through parseMilliseconds() because the same rule fits it: a whole
    // number, not negative. Zero is accepted.
    if (!parseUsbId(parser.value(printerId), options.printerVendor, options.printerProduct)
        || !parseMilliseconds(parser.value(printTime), options.printer.printTimeMs)
        || !parseMilliseconds(parser.value(cutTime), options.printer.cutTimeMs)
        || !parseMilliseconds(parser.value(frameTimeout), options.printer.frameTimeoutMs)
        || !parseMilliseconds(parser.value(prints), options.printer.printsRemaining)) {
        fprintf(stderr, "vela-hwsim: invalid option value; see --help\n");
        return usageError;
    }

    // An unknown type leaves both flags false, just as "none" does; knownCutter tells the two
    // apart further down. The comparison is case-sensitive, so "Vela" is refused.
    options.velaCutter = parser.value(cutter) == QLatin1String("vela");
    options.orlaCutter = parser.value(cutter) == QLatin1String("orla");
    options.vela.outputDir = options.printer.outputDir;
    bool seedOk = false;
    // toUInt() fails on a negative number, so "-1" is reported as an invalid option.
    options.vela.seed = parser.value(seed).toUInt(&seedOk);
    int knifeX = 0;
    int knifeY = 0;
    const bool knifeErrorOk = parseIntegerPair(parser.value(knifeError), knifeX, knifeY);
    // Stored before the check, which does no harm as the function returns below if the pair could
    // not be read. The Orla gets the same error and the same seed.
    options.vela.eepromKnifeError = QPoint(knifeX, knifeY);
    options.orla.outputDir = options.printer.outputDir;
    options.orla.seed = options.vela.seed;
    options.orla.configKnifeError = options.vela.eepromKnifeError;
    const QStringList scaleErrors = parser.value(scaleError).split(QLatin1Char(','));
    bool scaleXOk = false;
    bool scaleYOk = false;
    options.orla.scaleErrorPercent =
        QPointF(scaleErrors.value(0).toDouble(&scaleXOk), scaleErrors.value(1).toDouble(&scaleYOk));
    const bool knownCutter = options.velaCutter || options.orlaCutter || parser.value(cutter) == QLatin1String("none");
    options.vela.serial = parser.value(serial);
    // Applies whichever cutter is chosen: a serial number of 12 characters is refused even with
    // --cutter none.
    if (!seedOk || !knifeErrorOk || scaleErrors.size() != 2 || !scaleXOk || !scaleYOk || !knownCutter
        || options.vela.serial.size() > 11) {
        fprintf(stderr, "vela-hwsim: invalid cutter option; see --help\n");
        return usageError;
    }

    // Created after the application object and therefore destroyed before it, so Qt is still there
    // while the simulator shuts down.
    HwSimulator simulator(options);
    if (!simulator.start()) {
        return 1;
    }
    return app.exec();
}
