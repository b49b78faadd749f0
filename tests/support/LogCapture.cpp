/*
 * Installs a Qt message handler for the lifetime of one object and lets a test query what was
 * logged meanwhile. The handler is a static function, so its records live in file-wide lists
 * guarded by one mutex, as messages can come from several threads. Constructing a capture empties
 * the lists before the handler goes in; destroying it puts the previous handler back.
 */
#include "LogCapture.h"

#include "VelaTestHttpClient.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace {

QMutex capturedLock;
QList<QPair<QtMsgType, QString>> captured;
// The category of each captured message, by its place in captured.
QList<QByteArray> capturedCategories;

} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&capturedLock);
    captured.clear();
    capturedCategories.clear();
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
    // The lock is taken anew in each contains() call and not held across the wait, because
    // record() needs it to add the awaited message.
    return VelaTestHttpClient::waitUntil([&] { return contains(type, text); });
}

int LogCapture::count(QtMsgType type, const QString& part) const
{
    QMutexLocker locker(&capturedLock);
    return int(std::count_if(captured.cbegin(), captured.cend(), [&](const auto& message) {
        return message.first == type && message.second.contains(part);
    }));
}

int LogCapture::count(QtMsgType type, const char* category, const QString& part) const
{
    QMutexLocker locker(&capturedLock);
    int found = 0;
    for (int i = 0; i < captured.size(); ++i) {
        if (captured.at(i).first == type && capturedCategories.at(i) == category
            && captured.at(i).second.contains(part))
            ++found;
    }
    return found;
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

void LogCapture::record(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    QMutexLocker locker(&capturedLock);
    captured.append(qMakePair(type, text));
    // One entry per message, empty for a null category, keeps both lists in step for the index
    // shared in count().
    capturedCategories.append(QByteArray(context.category ? context.category : ""));
}
