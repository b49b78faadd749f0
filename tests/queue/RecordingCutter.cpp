#include "RecordingCutter.h"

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
    emit cutterIsIdle();
}

void RecordingCutter::createStateMachine()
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
    stateChanged(QStringLiteral("Idle"));
    if (m_behaviour.idleAtStart)
        reportIdle();
}

void RecordingCutter::sheetStarted()
{
    {
        QMutexLocker locker(&m_lock);
        m_cutPaths << cutPath();
    }
    if (m_behaviour.idleAfterSheet)
        reportIdle();
}
