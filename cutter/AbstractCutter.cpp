#include "AbstractCutter.h"

#include "VelaCutterLog.h"
#include "VelaPrinter.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace {
constexpr int readChunk = 256;
}

AbstractCutter::Timing& AbstractCutter::timing()
{
    static Timing record;
    return record;
}

AbstractCutter::AbstractCutter(quint32 usbId, QObject* parent)
    : VelaDevice(usbId, parent)
{
    qCDebug(velaCutter, "Cuttertype: %s", qUtf8Printable(deviceTypeName(getDeviceType())));
    initStatus();
}

void AbstractCutter::setPrinter(VelaPrinter* printer)
{
    m_printer = printer;
}

VelaPrinter* AbstractCutter::printer() const
{
    return m_printer;
}

void AbstractCutter::setCutPath(const KAV_StickerCutPath& cutPath)
{
    QMutexLocker locker(&m_cutPathLock);
    m_cutPath = cutPath;
}

KAV_StickerCutPath AbstractCutter::cutPath() const
{
    QMutexLocker locker(&m_cutPathLock);
    return m_cutPath;
}

void AbstractCutter::setStatus(const QString& key, const QVariant& value)
{
    m_status.insert(key, value);
}

QVariant AbstractCutter::getStatusValue(const QString& key) const
{
    return m_status.value(key);
}

int AbstractCutter::removeStatus(const QString& key)
{
    return m_status.remove(key);
}

void AbstractCutter::publishStatus()
{
    emit statusChanged(m_status);
}

void AbstractCutter::initStatus()
{
    m_status.clear();
    m_status.insert(QStringLiteral("cutterType"), deviceTypeName(getDeviceType()));
    m_status.insert(QStringLiteral("serviceEnabled"), isEnabled());
}

void AbstractCutter::mainLoop()
{
    createStateMachine();
    QEventLoop loop;
    QThread* thread = QThread::currentThread();
    while (!thread->isInterruptionRequested()) {
        if (isEnabled() && openDevice()) {
            emit gotConnection();
            if (waitForData(timing().firstByteWaitMs)) {
                readAvailable();
                // Lines completed before a failed read are still delivered.
                splitLines();
            }
        } else {
            QThread::msleep(ulong(timing().absentSleepMs));
        }
        // The thread's only event processing from here on: machine events, queued calls, timers.
        loop.processEvents();
    }
}

bool AbstractCutter::readAvailable()
{
    char buffer[readChunk];
    do {
        const qint32 count = readFromDevice(buffer, sizeof buffer);
        if (count < 1) {
            communicationError();
            return false;
        }
        m_inputBuffer.append(buffer, count);
        emit gotConnection();
    } while (waitForData(timing().moreBytesWaitMs));
    return true;
}

void AbstractCutter::splitLines()
{
    int end;
    while ((end = m_inputBuffer.indexOf(';')) >= 0) {
        // Line breaks the cutter sends are only white space around the lines.
        const QString line = QString::fromUtf8(m_inputBuffer.left(end).trimmed());
        m_inputBuffer.remove(0, end + 1);
        emit gotData(line);
    }
}

void AbstractCutter::communicationError()
{
    closeDevice();
    emit lostConnection();
    setStatus(QStringLiteral("cutterStatus"), QStringLiteral("CommunicationError"));
    publishStatus();
}

void AbstractCutter::stateChanged(const QString& name)
{
    // A polling state enters itself again and again; only the first entry is worth the log.
    const bool reentered = getStatusValue(QStringLiteral("cutterStatus")).toString() == name;
    const auto category = reentered ? velaCutterPoll : velaCutter;
    qCDebug(category, "AbstractCutter::stateChanged('%s')", qUtf8Printable(name));
    setStatus(QStringLiteral("cutterStatus"), name);
    publishStatus();
}

bool AbstractCutter::sendCommand(const QString& cmd)
{
    qCDebug(velaCutter, "AbstractCutter::sendCommand('%s')", qUtf8Printable(cmd.trimmed()));
    const QByteArray bytes = cmd.toLatin1();
    if (sendToDevice(bytes.constData(), std::size_t(bytes.size())))
        return true;
    communicationError();
    return false;
}

bool AbstractCutter::invokePrinter(const std::function<void(VelaPrinter*)>& call)
{
    VelaPrinter* printer = m_printer;
    if (!printer)
        return false;
    // A printer in this very thread (tests) would dead-lock a blocking queued call.
    if (printer->thread() == QThread::currentThread()) {
        call(printer);
        return true;
    }
    return QMetaObject::invokeMethod(printer, [printer, &call] { call(printer); }, Qt::BlockingQueuedConnection);
}

int AbstractCutter::getPrinterState()
{
    int state = 0;
    invokePrinter([&state](VelaPrinter* printer) { state = printer->getPrinterState(); });
    return state;
}

void AbstractCutter::startFeedPaper()
{
    invokePrinter([](VelaPrinter* printer) { printer->startFeedPaper(); });
}

void AbstractCutter::feedPaper(int millimetres)
{
    invokePrinter([millimetres](VelaPrinter* printer) { printer->feedPaper(millimetres); });
}

void AbstractCutter::cutPaper()
{
    invokePrinter([](VelaPrinter* printer) { printer->cutPaper(); });
}

bool AbstractCutter::printImage(const QImage& image)
{
    bool printed = false;
    invokePrinter([&printed, &image](VelaPrinter* printer) { printed = printer->printImage(image); });
    return printed;
}
