#include "LogCapture.h"

#include "VelaTestHttpClient.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

QMutex capturedLock;
QList<QPair<QtMsgType, QString>> captured;

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&capturedLock);
    captured.clear();
    m_previous = qInstallMessageHandler(&LogCapture::record);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

bool LogCapture::contains(QtMsgType type, const QString& text) const
{
    QMutexLocker locker(&capturedLock);
    return captured.contains(qMakePair(type, text));
}

bool LogCapture::waitFor(QtMsgType type, const QString& text) const
{
    return VelaTestHttpClient::waitUntil([&] { return contains(type, text); });
}

int LogCapture::count(QtMsgType type, const QString& part) const
{
    QMutexLocker locker(&capturedLock);
    return int(std::count_if(captured.cbegin(), captured.cend(), [&](const auto& message) {
        return message.first == type && message.second.contains(part);
    }));
}

QList<QPair<QtMsgType, QString>> LogCapture::messages() const
{
    QMutexLocker locker(&capturedLock);
    return captured;
}

QStringList LogCapture::texts() const
{
    QMutexLocker locker(&capturedLock);
    QStringList result;
    for (const auto& message : captured)
        result.append(message.second);
    return result;
}

void LogCapture::record(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker locker(&capturedLock);
    captured.append(qMakePair(type, text));
}
