#pragma once

#include <QString>
#include <QStringList>

// A simulated device that takes commands from the control channel. The channel hands every line
// whose first word is controlName() to control(), with the remaining words as arguments.
class SimControllable
{
public:
    virtual ~SimControllable() = default;

    virtual QString controlName() const = 0;
    // Lines describing the commands, for "help" and --help.
    virtual QStringList controlHelp() const = 0;
    // Runs one command; output collects the answer lines; false with error set when refused.
    virtual bool control(const QStringList& arguments, QStringList& output, QString& error) = 0;
};
