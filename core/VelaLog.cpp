#include "VelaLog.h"

#include "VelaSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

QMutex logLock;
QFile* logFile = nullptr;
QDate lastDate;
LogClock logClock = &QDateTime::currentDateTime;
std::atomic<int> logLevel{0};
// The filter that was in place before the log's (Qt's own reads QT_LOGGING_RULES); null until
// the log's filter is installed.
std::atomic<QLoggingCategory::CategoryFilter> rulesFilter{nullptr};

// Runs for every category as it is made and whenever a filter is installed, under Qt's lock of
// the categories: a disabled debug line is never even formatted.
void filterCategory(QLoggingCategory* category)
{
    rulesFilter.load()(category);
    if (logLevel.load() < debugLogLevel)
        category->setEnabled(QtDebugMsg, false);
}

QByteArray timeText(const QDateTime& now)
{
    return now.time().toString("HH:mm:ss.zzz").toLatin1();
}

QByteArray linePrefix(const QDateTime& now)
{
    return timeText(now) + " [" + QByteArray::number(QCoreApplication::applicationPid()) + "] ";
}

QByteArray levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG: ";
    case QtWarningMsg:
        return "WARNING: ";
    case QtCriticalMsg:
        return "CRITICAL: ";
    case QtFatalMsg:
        return "FATAL: ";
    default:
        return QByteArray();
    }
}

void closeLogFileLocked()
{
    if (!logFile)
        return;
    logFile->write(timeText(logClock()) + " --- DEBUG LOG CLOSED ---\n\n");
    logFile->flush();
    logFile->close();
    delete logFile;
    logFile = nullptr;
}

QString logFileName(const QDate& date)
{
    return VelaSettings::instance()->logDirectory() + "/" + date.toString(Qt::ISODate) + "-VelaService.log";
}

// Returns false when the file cannot be opened: the message is then lost.
bool openLogFile(const QDateTime& now)
{
    auto* file = new QFile(logFileName(now.date()));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        delete file;
        return false;
    }
    logFile = file;
    logFile->write("\n" + linePrefix(now) + "--- DEBUG LOG OPENED ---\n");
    return true;
}

} // namespace

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker locker(&logLock);
    const QDateTime now = logClock();
    QByteArray line = linePrefix(now);
    if (now.date() != lastDate) {
        closeLogFileLocked();
        lastDate = now.date();
    }
    if (!logFile && VelaSettings::exists() && !openLogFile(now))
        return;
    line += levelWord(type);
    // The line names no logging category: categories only choose what is logged.
    const QMessageLogContext uncategorized(context.file, context.line, context.function, nullptr);
    line += qFormatLogMessage(type, uncategorized, text).toLocal8Bit();
    line += '\n';
    if (logFile) {
        logFile->write(line);
        logFile->flush();
    } else {
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    if (type == QtFatalMsg) {
        closeLogFileLocked();
        locker.unlock();
        std::exit(1);
    }
}

QtMessageHandler installLogHandler()
{
    if (!rulesFilter.load()) {
        // Installing no filter puts Qt's own back and returns the one in place.
        rulesFilter = QLoggingCategory::installFilter(nullptr);
    }
    QLoggingCategory::installFilter(&filterCategory);
    return qInstallMessageHandler(logMessageHandler);
}

void useLogLevel(int level)
{
    if (logLevel.exchange(level) == level || !rulesFilter.load())
        return;
    // Installed again, the filter runs once more for every category.
    QLoggingCategory::installFilter(&filterCategory);
}

void closeLogFile()
{
    QMutexLocker locker(&logLock);
    closeLogFileLocked();
}

void setLogClock(LogClock clock)
{
    QMutexLocker locker(&logLock);
    logClock = clock;
}
