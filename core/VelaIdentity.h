#pragma once

#include <QString>

// The product's identity: the one place its name, maker and version are defined.
class VelaIdentity
{
public:
    static QString version();
    static QString organizationName();
    static QString organizationDomain();
    static QString applicationName();
    // Where QSettings keeps the settings file: organisation and application of the INI scope.
    static QString settingsOrganization();
    static QString settingsApplication();

    // Gives the process the product's identity; call before the application object is created.
    static void apply();
};
