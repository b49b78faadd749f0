#pragma once

#include "AbstractCutter.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// A cutter without a device for the queue tests and the service's wiring test. It records the
// cut path of each sheet it takes from the printer, and the commands and switches the API sends
// it. It reports idle when its work loop starts; it takes the sheet the printer starts, or the
// one that waits when it reports idle again, tells the queue at once that the sheet is handed
// over, cuts it and reports idle again, unless told otherwise; handOver, cutSheet, loseSheet,
// rejectSheet and reportIdle do it on demand.
class RecordingCutter : public AbstractCutter
{
    Q_OBJECT

public:
    struct Behaviour
    {
        bool idleAtStart = true;
        bool cutAfterSheet = true;
        bool idleAfterSheet = true;
        bool handOverAtOnce = true;
    };

    RecordingCutter(quint32 usbId, const Behaviour& behaviour);

    // These may be called from any thread; what concerns the sheet runs in the cutter's thread,
    // as in the drivers.
    QList<KAV_StickerCutPath> cutPaths() const;
    QStringList commands() const;
    QList<bool> serviceSwitches() const;
    void reportIdle();
    void handOver();
    void cutSheet();
    void loseSheet(const QString& reason);
    void rejectSheet(const QString& reason);

protected:
    MachineStates machineStates() const override;
    void buildStateMachine() override;

private:
    void sheetStarted();
    void takeSheet();
    void inCutterThread(const std::function<void()>& work);

    const Behaviour m_behaviour;
    mutable QMutex m_lock;
    QList<KAV_StickerCutPath> m_cutPaths;
    QStringList m_commands;
    QList<bool> m_serviceSwitches;
};
