#pragma once

#include "VelaSetting.h"

#include <QString>

#include <vector>

// Every setting of the service in one table: the settings store reads and checks its values
// through it, the API names its ranges, the manual lists it.
class VelaSettingsTable
{
public:
    static const std::vector<VelaSetting>& all();
    // The setting of that key in the settings file; null for none.
    static const VelaSetting* find(const QString& key);
    // The setting of that key in the configuration map of the API; null for none.
    static const VelaSetting* findInConfiguration(const QString& mapKey);
};
