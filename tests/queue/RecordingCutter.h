#pragma once

#include "AbstractCutter.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// A cutter without a device for the queue tests and the service's wiring test. It records the
// cut path it holds whenever the printer starts a sheet, and the commands and switches the API
// sends it. It reports idle when its work loop starts and after each sheet, unless told
// otherwise; reportIdle does it on demand.
class RecordingCutter : public AbstractCutter
{
    Q_OBJECT

public:
    struct Behaviour {
        bool idleAtStart = true;
        bool idleAfterSheet = true;
    };

    RecordingCutter(quint32 usbId, const Behaviour& behaviour);

    // These may be called from any thread.
    QList<KAV_StickerCutPath> cutPaths() const;
    QStringList commands() const;
    QList<bool> serviceSwitches() const;
    void reportIdle();

protected:
    void createStateMachine() override;

private:
    void sheetStarted();

    const Behaviour m_behaviour;
    mutable QMutex m_lock;
    QList<KAV_StickerCutPath> m_cutPaths;
    QStringList m_commands;
    QList<bool> m_serviceSwitches;
};
