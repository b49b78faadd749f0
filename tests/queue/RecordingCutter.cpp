/*
 * A cutter without a machine, which takes sheets, keeps their cut paths and logs commands and
 * service switches for tests to read. The public actions queue their work into the cutter's own
 * thread, while the getters copy the records under a lock from any thread. An announced sheet is
 * taken at once if none is held, otherwise at the next idle report. The behaviour flags decide
 * which later steps follow by themselves.
 */
#include "RecordingCutter.h"

#include "KVStateId.h"

#include <QMetaObject>

namespace {
KV_STATE(WaitForConnection, 1901);
KV_STATE(Idle, 1902);
KV_STATE(Cutting, 1903);
}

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
        // The state is reported before the idle signal; a sheet announced in the meantime is taken
        // last.
        stateChanged(QLatin1String(Idle.name));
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
    // The base class method is named in full, as the plain name would call this one again. The
    // reason is copied because the work runs later.
    inCutterThread([this, reason] { AbstractCutter::loseSheet(reason); });
}

void RecordingCutter::rejectSheet(const QString& reason)
{
    inCutterThread([this, reason] { AbstractCutter::rejectSheet(reason); });
}

void RecordingCutter::inCutterThread(const std::function<void()>& work)
{
    // Queued even within the cutter's own thread, so the work starts only after the current step
    // has returned.
    QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
}

// The states it reports, for the queue to know when it takes sheets.
AbstractCutter::MachineStates RecordingCutter::machineStates() const
{
    MachineStates states;
    states.idle = Idle;
    states.away = {WaitForConnection};
    return states;
}

void RecordingCutter::buildStateMachine()
{
    // Direct connections run in the emitting thread, so the recording handlers below need the
    // lock.
    connect(this, &AbstractCutter::printingStarted, this, &RecordingCutter::sheetStarted, Qt::DirectConnection);
    connect(
        this, &AbstractCutter::executeCommand, this,
        [this](const QString& command) {
            QMutexLocker locker(&m_lock);
            m_commands << command;
        },
        Qt::DirectConnection);
    connect(
        this, &VelaDevice::enableService, this,
        [this](bool enable) {
            QMutexLocker locker(&m_lock);
            m_serviceSwitches << enable;
        },
        Qt::DirectConnection);
    stateChanged(QLatin1String(WaitForConnection.name));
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
    stateChanged(QLatin1String(Cutting.name));
    takeSheetOver();
    {
        // Released before the steps below: a command emitted there is recorded directly and would
        // lock m_lock again.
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
