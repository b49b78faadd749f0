/*
 * Enters a settings group on construction and leaves it on destruction, so instances must nest.
 */
#include "UseHardwareSetupGroup.h"

#include <QSettings>

UseHardwareSetupGroup::UseHardwareSetupGroup(QSettings* store, const QString& hardwareSetup)
    : m_store(store)
{
    m_store->beginGroup(hardwareSetup);
}

UseHardwareSetupGroup::~UseHardwareSetupGroup()
{
    m_store->endGroup();
}
