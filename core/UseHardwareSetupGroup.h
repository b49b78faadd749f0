#pragma once

#include <QString>

class QSettings;

// Keeps the settings store inside the group of the active hardware setup for its lifetime.
class UseHardwareSetupGroup
{
public:
    UseHardwareSetupGroup(QSettings* store, const QString& hardwareSetup);
    ~UseHardwareSetupGroup();

    UseHardwareSetupGroup(const UseHardwareSetupGroup&) = delete;
    UseHardwareSetupGroup& operator=(const UseHardwareSetupGroup&) = delete;

private:
    QSettings* m_store;
};
