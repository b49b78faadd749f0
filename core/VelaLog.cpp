#include "VelaLog.h"

#include "VelaSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

QMutex logLock;
QFile* logFile = nullptr;
QDate lastDate;
LogClock logClock = &QDateTime::currentDateTime;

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
