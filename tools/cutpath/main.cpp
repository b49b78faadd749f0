// vela-cutpath: builds the sheet, the preview and the cutter commands of one sticker the way the
// service does, writes them as files and tells how long each step took.
#include "KAV_StickerCutPath.h"
#include "VelaIdentity.h"
#include "VelaPlatformDefaults.h"
#include "VelaSettings.h"
#include "VelaSheetImage.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

namespace {

// Takes one picture through the steps of making a sticker and prints how long each took.
// parseOptions turns the command line into one Options value or an exit code; main then runs the
// sheet half and the preview half, which read that value and do not depend on each other. Each
// half times its steps, stops at its first failure and writes files named after the picture unless
// writing is switched off. The exit code reports success when every requested half succeeded.
struct Options
{
    QString picture;
    QString cutFile;
    QString cutMode;
    int cutIncrease = 16;
    int previewHeight = 240;
    QString outputDirectory;
    QString defaultForce;
    QString adjustForce;
    bool sheet = true;
    bool preview = true;
    bool write = true;
};

// Success must stay 0: main treats any other value from parseOptions as a reason to stop. Errors
// from the parser, a wrong number of pictures and bad numbers give BadUsage; unreadable files and
// an unknown mode give Failure.
enum ExitCode { Success = 0, Failure = 1, BadUsage = 2 };

// The modes that trace the cut from the picture; any other cut comes from an SVG outline.
const QStringList tracedModes{"white", "outline", "transparent"};

// Global because Qt's message handler is a plain function with no place for a context. It stays
// false until the options are parsed, so debug messages before that are dropped.
bool verboseLog = false;

// Only debug messages are filtered. The rest go to standard error, which keeps the timing lines on
// standard output free of them.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg && !verboseLog)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

void report(const char* step, const QElapsedTimer& timer)
{
    // Nanoseconds divided by a million give milliseconds: 12345678 ns prints as 12.3 ms.
    std::printf("%-16s %9.1f ms\n", step, double(timer.nsecsElapsed()) / 1e6);
    // Shows each line as its step ends, even when the output is piped.
    std::fflush(stdout);
}

int badUsage(const QCommandLineParser& parser, const QString& reason)
{
    std::fprintf(stderr, "vela-cutpath: %s\n\n%s", qPrintable(reason), qPrintable(parser.helpText()));
    return BadUsage;
}

int failure(const QString& reason)
{
    std::fprintf(stderr, "vela-cutpath: %s\n", qPrintable(reason));
    return Failure;
}

// A file the tool reads, or a resource such as a built-in template.
bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// Success when the options are complete and sound, otherwise the exit code that tells why not.
int parseOptions(const QCoreApplication& app, Options& options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Builds the printed sheet, the preview and the cutter commands of one sticker.");
    // parse() does not act on this option by itself, so it is handled by hand below.
    parser.addHelpOption();
    parser.addPositionalArgument("picture", "The sticker's picture (JPEG or PNG).");
    const QCommandLineOption mode({"m", "mode"}, "Traced cut: white, outline or transparent.", "mode", "white");
    const QCommandLineOption svg({"s", "svg"},
                                 "Cut along an SVG outline instead (a file, or "
                                 ":/templates/<name>.svg).",
                                 "file");
    const QCommandLineOption increase({"i", "increase"}, "Cut increase in pixels.", "pixels", "16");
    const QCommandLineOption height({"H", "preview-height"}, "Height of the preview.", "pixels", "240");
    const QCommandLineOption output({"o", "output"}, "Directory for the files.", "dir", ".");
    const QCommandLineOption force("force", "Knife force.", "force", "60");
    const QCommandLineOption adjustForce("adjust-force", "Knife force while turning the blade.", "force", "20");
    const QCommandLineOption noSheet("no-sheet", "Skip the sheet and the cutter commands.");
    const QCommandLineOption noPreview("no-preview", "Skip the preview.");
    const QCommandLineOption noWrite("no-write", "Run the steps, write no files.");
    const QCommandLineOption verbose({"v", "verbose"}, "Show the debug log.");
    const QCommandLineOption version("version", "Print the version.");
    parser.addOptions(
        {mode, svg, increase, height, output, force, adjustForce, noSheet, noPreview, noWrite, verbose, version});
    // parse() instead of process(), which would print its own message and exit with 1; this way a
    // mistake gets the tool's prefix and code 2.
    if (!parser.parse(app.arguments()))
        return badUsage(parser, parser.errorText());
    // Help and version come before the picture is asked for, so they work without one.
    if (parser.isSet("help")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        // Leaves the program here, because returning Success would tell main to go on and build
        // the sticker.
        std::exit(Success);
    }
    if (parser.isSet(version)) {
        std::printf("vela-cutpath %s\n", qPrintable(VelaIdentity::version()));
        std::exit(Success);
    }

    if (parser.positionalArguments().size() != 1)
        return badUsage(parser, "give exactly one picture");
    options.picture = parser.positionalArguments().constFirst();
    // The order of the checks decides which message appears when several things are wrong: picture
    // first, then outline, then mode.
    if (!isReadableFile(options.picture))
        return failure(QString("cannot read the picture %1").arg(options.picture));
    if (parser.isSet(svg) && !isReadableFile(parser.value(svg)))
        return failure(QString("cannot read the outline %1").arg(parser.value(svg)));
    // With --svg the mode is not looked at, so even an unknown one passes.
    if (!parser.isSet(svg) && !tracedModes.contains(parser.value(mode)))
        return failure(QString("unknown cut mode '%1': %2, or an outline with --svg")
                           .arg(parser.value(mode), tracedModes.join(", ")));
    // An SVG outline is chosen by its name, like a template: the picture then fills the sheet.
    options.cutFile = parser.isSet(svg) ? parser.value(svg) : options.picture;
    // ":/templates/circle.svg" becomes the cut mode "circle.svg", while cutFile keeps the full
    // path.
    options.cutMode = parser.isSet(svg) ? QFileInfo(parser.value(svg)).fileName() : parser.value(mode);
    bool increaseOk = false;
    bool heightOk = false;
    // toInt rejects trailing text: "16px" yields 0 with the flag false, which is why the flags are
    // tested and not the values. The defaults "16" and "240" pass through here too.
    options.cutIncrease = parser.value(increase).toInt(&increaseOk);
    options.previewHeight = parser.value(height).toInt(&heightOk);
    // Only the height has a lower bound here; an increase of zero or less is accepted.
    if (!increaseOk || !heightOk || options.previewHeight < 1)
        return badUsage(parser, "cut increase and preview height must be numbers");
    options.outputDirectory = parser.value(output);
    options.defaultForce = parser.value(force);
    options.adjustForce = parser.value(adjustForce);
    options.sheet = !parser.isSet(noSheet);
    options.preview = !parser.isSet(noPreview);
    options.write = !parser.isSet(noWrite);
    verboseLog = parser.isSet(verbose);
    // Comes last, so a refused command line leaves no folder behind. mkpath creates missing
    // parents and also succeeds when the folder is already there.
    if (options.write && !QDir().mkpath(options.outputDirectory))
        return failure(QString("cannot create the folder %1").arg(options.outputDirectory));
    return Success;
}

QString outputPath(const Options& options, const QString& suffix)
{
    // Drops the picture's own folder and only its last suffix: "in/photo.v2.png" with "-sheet.png"
    // gives "photo.v2-sheet.png" in the output folder.
    return QDir(options.outputDirectory).filePath(QFileInfo(options.picture).completeBaseName() + suffix);
}

bool writeImage(const QImage& image, const QString& path)
{
    // Times encoding and saving apart from the building steps. A full run prints this line twice,
    // once for the sheet and once for the preview.
    QElapsedTimer timer;
    timer.start();
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "vela-cutpath: cannot write %s\n", qPrintable(path));
        return false;
    }
    report("write PNG", timer);
    return true;
}

bool writeCommands(const QStringList& commands, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "vela-cutpath: cannot write %s\n", qPrintable(path));
        return false;
    }
    // The temporary stream flushes into the file when it is destroyed at the end of this
    // statement, while the file is still open. join puts newlines between the commands, and the
    // extra one ends the last line.
    QTextStream(&file) << commands.join('\n') << '\n';
    return true;
}

bool makeSheet(const Options& options)
{
    QElapsedTimer timer;
    timer.start();
    // Decoded once for the printed sheet and the traced cut, as the queue prepares its sheets.
    const VelaPlacedPicture picture = VelaSheetImage::placePicture(options.picture, VelaSheetImage::printSize(),
                                                                   VelaSheetImage::pictureMargin(options.cutMode));
    report("placePicture", timer);
    // A readable file that is not a picture gets past parseOptions and is stopped here, before the
    // cut path is built from it.
    if (!picture.decoded) {
        std::fprintf(stderr, "vela-cutpath: cannot read %s\n", qPrintable(options.picture));
        return false;
    }
    timer.restart();
    const KAV_StickerCutPath cutPath(options.cutFile, options.cutMode, options.cutIncrease, picture);
    report("cut path", timer);
    timer.restart();
    // The canvas is made as an argument of this call, so its time counts towards the prepareImage
    // line.
    const QImage sheet = VelaSheetImage::prepareImage(VelaSheetImage::canvasImage(picture, false), cutPath, 1);
    report("prepareImage", timer);
    timer.restart();
    const QStringList commands = cutPath.getCutCommands(QSizeF(3.3666666666666667, 3.3766666666666665),
                                                        options.defaultForce, options.adjustForce, 0);
    report("getCutCommands", timer);
    std::printf("%d cutter commands\n", int(commands.size()));
    // The steps above have run and been timed by now; --no-write leaves out just the files.
    if (!options.write)
        return true;
    // If the sheet cannot be saved, the commands are not written either.
    return writeImage(sheet, outputPath(options, "-sheet.png"))
        && writeCommands(commands, outputPath(options, "-commands.txt"));
}

bool makePreview(const Options& options)
{
    QElapsedTimer timer;
    timer.start();
    // Starts again from the file paths instead of the sheet's decoded picture, so the preview also
    // works with --no-sheet.
    const QImage preview = VelaSheetImage::createPreview(options.picture, options.cutFile, options.cutMode,
                                                         options.cutIncrease, QSize(100000, options.previewHeight));
    report("createPreview", timer);
    if (preview.isNull()) {
        std::fprintf(stderr, "vela-cutpath: no preview of %s\n", qPrintable(options.picture));
        return false;
    }
    return !options.write || writeImage(preview, outputPath(options, "-preview.png"));
}

} // namespace

int main(int argc, char** argv)
{
    setVelaPlatformDefaults();
    // Installed before the application object, so that messages from its construction pass through
    // the handler too.
    qInstallMessageHandler(messageHandler);
    QGuiApplication app(argc, argv);
    Options options;
    if (const int problem = parseOptions(app, options))
        return problem;
    // Called ahead of the total timer, so whatever time this first call takes is not counted.
    VelaSettings::instance();
    QElapsedTimer total;
    total.start();
    // A skipped half counts as done. The results are kept in two statements, so a failed sheet
    // does not prevent the preview.
    const bool sheetDone = !options.sheet || makeSheet(options);
    const bool previewDone = !options.preview || makePreview(options);
    report("total", total);
    return sheetDone && previewDone ? Success : Failure;
}
