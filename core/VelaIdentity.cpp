/*
 * Returns fixed names, with version and domain from macros that must expand to string literals.
 */
#include "VelaIdentity.h"

#include <QCoreApplication>

QString VelaIdentity::version()
{
    return QStringLiteral(VELA_VERSION);
}

QString VelaIdentity::organizationName()
{
    return QStringLiteral("KORVEN");
}

QString VelaIdentity::organizationDomain()
{
    return QStringLiteral(VELA_ORGANIZATION_DOMAIN);
}

QString VelaIdentity::applicationName()
{
    return QStringLiteral("VelaService");
}

QString VelaIdentity::settingsOrganization()
{
    // Differs from organizationName(), so a QSettings made without arguments would open another
    // file.
    return QStringLiteral("Korven.ST");
}

QString VelaIdentity::settingsApplication()
{
    // Tied to the application name: changing that also moves the settings file.
    return applicationName();
}

void VelaIdentity::apply()
{
    QCoreApplication::setOrganizationName(organizationName());
    QCoreApplication::setOrganizationDomain(organizationDomain());
    QCoreApplication::setApplicationName(applicationName());
    QCoreApplication::setApplicationVersion(version());
}
