#include "RecordingCutter.h"

#include <QMetaObject>

RecordingCutter::RecordingCutter(quint32 usbId, const Behaviour& behaviour)
    : AbstractCutter(usbId, nullptr)
    , m_behaviour(behaviour)
{
}

QList<KAV_StickerCutPath> RecordingCutter::cutPaths() const
{
    QMutexLocker locker(&m_lock);
    return m_cutPaths;
}

QStringList RecordingCutter::commands() const
{
    QMutexLocker locker(&m_lock);
    return m_commands;
}

QList<bool> RecordingCutter::serviceSwitches() const
{
    QMutexLocker locker(&m_lock);
    return m_serviceSwitches;
}

void RecordingCutter::reportIdle()
{
    inCutterThread([this] {
        stateChanged(QStringLiteral("Idle"));
        emit cutterIsIdle();
        if (sheetAnnounced())
            takeSheet();
    });
}

void RecordingCutter::handOver()
{
    inCutterThread([this] { completeHandOver(); });
}

void RecordingCutter::cutSheet()
{
    inCutterThread([this] { finishSheet(); });
}

void RecordingCutter::loseSheet(const QString& reason)
{
    inCutterThread([this, reason] { AbstractCutter::loseSheet(reason); });
}

void RecordingCutter::rejectSheet(const QString& reason)
{
    inCutterThread([this, reason] { AbstractCutter::rejectSheet(reason); });
}

void RecordingCutter::inCutterThread(const std::function<void()>& work)
{
    QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
}

void RecordingCutter::buildStateMachine()
{
    connect(this, &AbstractCutter::printingStarted, this, &RecordingCutter::sheetStarted, Qt::DirectConnection);
    connect(this, &AbstractCutter::executeCommand, this, [this](const QString& command) {
        QMutexLocker locker(&m_lock);
        m_commands << command;
    }, Qt::DirectConnection);
    connect(this, &VelaDevice::enableService, this, [this](bool enable) {
        QMutexLocker locker(&m_lock);
        m_serviceSwitches << enable;
    }, Qt::DirectConnection);
    stateChanged(QStringLiteral("WaitForConnection"));
    if (m_behaviour.idleAtStart)
        reportIdle();
}

// A sheet that starts while the last one is still held waits for the next idle.
void RecordingCutter::sheetStarted()
{
    if (heldSheet() == SheetOrigin::None)
        takeSheet();
}

void RecordingCutter::takeSheet()
{
    stateChanged(QStringLiteral("Cutting"));
    takeSheetOver();
    {
        QMutexLocker locker(&m_lock);
        m_cutPaths << cutPath();
    }
    if (m_behaviour.handOverAtOnce)
        completeHandOver();
    if (m_behaviour.cutAfterSheet)
        finishSheet();
    if (m_behaviour.idleAfterSheet)
        reportIdle();
}
