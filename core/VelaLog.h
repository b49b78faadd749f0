#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// From this value of the setting "logLevel" on, the log takes debug lines.
constexpr int debugLogLevel = 1;

// Writes every message it is given as one line to the day's log file in the configured log
// directory.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Makes logMessageHandler the process's message handler, and turns the debug output of every
// logging category off while the log level is below debugLogLevel (at or above it,
// QT_LOGGING_RULES still chooses). Returns the handler it replaces.
QtMessageHandler installLogHandler();

// The log level in force; the settings store gives it each value of "logLevel".
void useLogLevel(int level);

// Closes the open log file with its closed marker; the next message opens it again.
void closeLogFile();

// The clock the log reads its time and date from; tests replace it to cross midnight.
using LogClock = QDateTime (*)();
void setLogClock(LogClock clock);
