#pragma once

#include <QString>

// The text of every daily log file in a log directory, oldest day first.
QString readVelaLogs(const QString& logDirectory);
