#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Writes every message as one line to the day's log file in the configured log directory.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Closes the open log file with its closed marker; the next message opens it again.
void closeLogFile();

// The clock the log reads its time and date from; tests replace it to cross midnight.
using LogClock = QDateTime (*)();
void setLogClock(LogClock clock);
