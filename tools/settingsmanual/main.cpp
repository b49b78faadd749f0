// vela-settings-manual: writes vela-service.ini(5) or the example settings file from the one table
// of settings, so that the manual names every setting with its type, default, range and when it
// takes effect.
#include "VelaIdentity.h"
#include "VelaSettings.h"
#include "VelaSettingsTable.h"

#include <QFile>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace {

// Text for a roff line: backslashes and hyphens as roff wants them, no line starting with a dot.
QString roff(QString text)
{
    text.replace('\\', "\\e").replace('-', "\\-");
    if (text.startsWith('.') || text.startsWith('\''))
        text.prepend("\\&");
    return text;
}

QString defaultShown(const VelaSetting& setting)
{
    return setting.type == VelaSetting::Directory ? VelaSettings::basePath() + setting.defaultText
                                                  : QString::fromLatin1(setting.defaultText);
}

QString whenItTakesEffect(const VelaSetting& setting)
{
    return setting.needsRestart
        ? QStringLiteral("at the next start of the service")
        : QStringLiteral("at once: at its next use, and after a reload for a change in the file");
}

void writeSetting(QTextStream& out, const VelaSetting& setting)
{
    out << ".TP\n.B " << roff(setting.name()) << "\n"
        << roff(QString("%1.").arg(QLatin1String(setting.summary))) << "\n.br\n"
        << "Type: " << roff(setting.typeName()) << "; default: \\fB" << roff(defaultShown(setting)) << "\\fR.\n.br\n"
        << "Valid: " << roff(setting.range()) << ".\n.br\n"
        << "Takes effect " << roff(whenItTakesEffect(setting)) << ".\n";
    if (setting.mapKey && qstrcmp(setting.mapKey, setting.key) != 0)
        out << ".br\nIn the configuration of the API: \\fB" << roff(QLatin1String(setting.mapKey)) << "\\fR.\n";
}

void writeSettings(QTextStream& out, VelaSetting::Scope scope)
{
    for (const VelaSetting& setting : VelaSettingsTable::all()) {
        if (setting.scope == scope)
            writeSetting(out, setting);
    }
}

QString restartList()
{
    QStringList names;
    for (const VelaSetting& setting : VelaSettingsTable::all()) {
        if (setting.needsRestart)
            names << "\\fB" + roff(setting.name()) + "\\fR";
    }
    return names.join(", ");
}

bool writeManual(const QString& templatePath, QTextStream& out)
{
    QFile file(templatePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString text = QString::fromUtf8(file.readAll());
    QString global;
    QString hardware;
    QTextStream globalOut(&global);
    QTextStream hardwareOut(&hardware);
    writeSettings(globalOut, VelaSetting::Global);
    writeSettings(hardwareOut, VelaSetting::HardwareSetup);
    globalOut.flush();
    hardwareOut.flush();
    text.replace("@VERSION@", VelaIdentity::version());
    text.replace("@GLOBAL_SETTINGS@\n", global);
    text.replace("@HARDWARE_SETTINGS@\n", hardware);
    text.replace("@RESTART_SETTINGS@", restartList());
    out << text;
    return true;
}

// An INI file as QSettings reads it: the global settings in [General], the hardware settings in
// the group of the default setup, each at its default with a comment, commented out itself, as a
// known setup presets some of them at every start.
void writeExample(QTextStream& out)
{
    out << "; Settings of Vela Service " << VelaIdentity::version() << ", each at its default and commented out:\n"
        << "; take a line in, without its ';', to change it. The packaged service reads\n"
        << "; /var/lib/vela/.config/Korven.ST/VelaService.ini; see vela-service.ini(5).\n";
    const VelaSetting* setup = VelaSettingsTable::find("hardwareSetup");
    for (const VelaSetting::Scope scope : {VelaSetting::Global, VelaSetting::HardwareSetup}) {
        out << "\n[" << (scope == VelaSetting::Global ? QStringLiteral("General") : QLatin1String(setup->defaultText))
            << "]\n";
        for (const VelaSetting& setting : VelaSettingsTable::all()) {
            if (setting.scope != scope)
                continue;
            out << "; " << setting.summary << ".\n; Valid: " << setting.range()
                << (setting.needsRestart ? "; takes effect at the next start" : "") << ".\n;" << setting.key << "="
                << defaultShown(setting) << "\n";
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTextStream out(stdout);
    if (mode == "--manual" && argc == 3) {
        if (!writeManual(QString::fromLocal8Bit(argv[2]), out)) {
            std::fprintf(stderr, "vela-settings-manual: cannot read %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (mode == "--example" && argc == 2) {
        writeExample(out);
        return 0;
    }
    std::fputs("Usage: vela-settings-manual --manual TEMPLATE | --example\n", stderr);
    return 2;
}
