/*
 * Chooses the action from the first argument by means of one table, which serves the matching, the
 * check of the argument count and the help text alike, so a new option needs its row there. The
 * constructor does all the parsing and settles either an action or Usage with a reason; the other
 * methods only read that outcome or print it.
 */
#include "QtServiceCommandLine.h"

#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int anyNumber = -1;

// Compares whole names, case included, so '-inst' is not found. The pointer stays valid because
// the table is static.
const QtServiceCommandLine::Option* findOption(const QString& name)
{
    for (const QtServiceCommandLine::Option& option : QtServiceCommandLine::options()) {
        if (name == QLatin1String(option.shortName) || name == QLatin1String(option.longName))
            return &option;
    }
    return nullptr;
}

// Expects a count that has already been found wrong. The name of the missing argument is cut from
// the help label after its first space: '-c(ommand) num' gives 'num'. An option that needs
// arguments must therefore have a label; those without one need none.
QString argumentCountError(const QString& name, const QtServiceCommandLine::Option& option, int count)
{
    if (count < option.minimumArguments)
        return QString("option '%1' needs %2")
            .arg(name, QString::fromLatin1(option.helpLabel).section(' ', 1).trimmed());
    if (option.maximumArguments == 0)
        return QString("option '%1' takes no further argument").arg(name);
    return QString("option '%1' takes at most %2 further arguments").arg(name).arg(option.maximumArguments);
}

} // namespace

// The help lists the options in this order; -help and its line stay last but one.
const QVector<QtServiceCommandLine::Option>& QtServiceCommandLine::options()
{
    static const QVector<Option> table{
        {Install, "-i", "-install", 0, 2, "-i(nstall) [account] [password]\t",
         "Install the service, optionally using given account and password"},
        {Uninstall, "-u", "-uninstall", 0, 0, "-u(ninstall)\t", "Uninstall the service."},
        {Exec, "-e", "-exec", 0, anyNumber, "-e(xec)\t\t", "Run as a regular application. Useful for debugging."},
        {Terminate, "-t", "-terminate", 0, 0, "-t(erminate)\t", "Stop the service."},
        {Pause, "-p", "-pause", 0, 0, "-p(ause)\t", "Pause the service."},
        {Resume, "-r", "-resume", 0, 0, "-r(esume)\t", "Resume a paused service."},
        {Command, "-c", "-command", 1, 1, "-c(ommand) num\t", "Send command code num to the service."},
        {Status, "-status", "-status", 0, 0, "-status\t",
         "Print the machine, its fault with the remedy, and the queue."},
        {Queue, "-queue", "-queue", 0, 0, "-queue\t\t", "List the orders printing, waiting and recently finished."},
        {Cancel, "-cancel", "-cancel", 1, 1, "-cancel id\t",
         "Cancel an order: a waiting one is removed, the printing one stops after its sheet."},
        {Hold, "-hold", "-hold", 1, 1, "-hold id\t", "Hold a waiting order until it is released."},
        {Release, "-release", "-release", 1, 1, "-release id\t", "Release a held order."},
        {Version, "-v", "-version", 0, 0, "-v(ersion)\t", "Print version and status information."},
        {Help, "-h", "-help", 0, anyNumber, "-h(elp)   \t", "Show this help"},
        {Help, "--help", "--help", 0, anyNumber, nullptr, nullptr},
        {ProgramVersion, "--version", "--version", 0, anyNumber, nullptr, nullptr},
    };
    return table;
}

QtServiceCommandLine::QtServiceCommandLine(const QStringList& arguments)
    : m_arguments(arguments)
{
    // Without an option the action keeps its initial value, Start.
    if (m_arguments.size() < 2)
        return;
    const QString name = m_arguments.at(1);
    const Option* option = findOption(name);
    if (!option) {
        m_action = Usage;
        m_usageError = QString("unknown option '%1'").arg(name);
        return;
    }
    // The program and the option are not counted: 'prog -cancel 12' gives 1, which fits, and 'prog
    // -cancel' gives 0, a usage error. The limit has to be compared with anyNumber first, since
    // each count is greater than -1.
    const int count = m_arguments.size() - 2;
    if (count < option->minimumArguments
        || (option->maximumArguments != anyNumber && count > option->maximumArguments)) {
        m_action = Usage;
        m_usageError = argumentCountError(name, *option, count);
        return;
    }
    m_action = option->action;
}

QtServiceCommandLine::Action QtServiceCommandLine::action() const
{
    return m_action;
}

QStringList QtServiceCommandLine::actionArguments() const
{
    return m_arguments.mid(2);
}

QString QtServiceCommandLine::usageError() const
{
    return m_usageError;
}

QByteArray QtServiceCommandLine::helpText() const
{
    QByteArrayList letters;
    QByteArray lines;
    // Rows without a label are accepted on the command line but left out here. The short forms
    // lose their dash and make up the summary '-[i|u|e|t|p|r|c|v|h]'.
    for (const Option& option : options()) {
        if (!option.helpLabel)
            continue;
        // Options without a short form are listed by their lines alone.
        if (qstrcmp(option.shortName, option.longName) != 0)
            letters << QByteArray(option.shortName).mid(1);
        lines += QByteArray("\t") + option.helpLabel + ": " + option.helpText + "\n";
    }
    return "\n" + m_arguments.value(0).toLocal8Bit() + " -[" + letters.join('|') + "]\n" + lines
        + "\tNo arguments\t: Start the service.\n";
}

// The reason is headed by the bare file name: '/opt/bin/prog' prints as 'prog: unknown option
// ...'. Callers return the result as the exit code.
int QtServiceCommandLine::reportUsageError(const QString& reason) const
{
    const QString program = QFileInfo(m_arguments.value(0)).fileName();
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(program), qUtf8Printable(reason));
    const QByteArray help = helpText();
    std::fwrite(help.constData(), 1, size_t(help.size()), stderr);
    return UsageError;
}
