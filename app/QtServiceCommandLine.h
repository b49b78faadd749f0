#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// The service's command line: the one table of its options, and the choice of the action from
// the first argument. Only that argument names the action; it is compared exactly. An argument
// that names no option, a missing argument and a surplus one are usage errors: the program then
// prints the reason and the help on standard error and exits with UsageError, and never runs the
// service for an option it does not know.
class QtServiceCommandLine
{
public:
    enum Action {
        Start,
        Install,
        Uninstall,
        Exec,
        Terminate,
        Pause,
        Resume,
        Command,
        Status,
        Queue,
        Cancel,
        Hold,
        Release,
        Version,
        Help,
        ProgramVersion,
        Usage
    };

    // Exit codes of the frame's actions beside their own results.
    enum ExitCode { Succeeded = 0, NotCarriedOut = 1, UsageError = 2 };

    struct Option
    {
        Action action;
        const char* shortName;
        const char* longName;
        int minimumArguments;
        // -1: any number, passed on.
        int maximumArguments;
        // The option's line of the help text up to the colon, or null for options the help does
        // not list; names the arguments too.
        const char* helpLabel;
        const char* helpText;
    };

    static const QVector<Option>& options();

    // arguments[0] is the program as started.
    explicit QtServiceCommandLine(const QStringList& arguments);

    Action action() const;
    // The arguments after the option.
    QStringList actionArguments() const;
    // Why the command line is a usage error.
    QString usageError() const;

    // The help text with the program's path for %s.
    QByteArray helpText() const;
    // Prints the reason and the help on standard error; returns UsageError.
    int reportUsageError(const QString& reason) const;

private:
    QStringList m_arguments;
    Action m_action = Start;
    QString m_usageError;
};
