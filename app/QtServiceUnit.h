#pragma once

#include <QByteArray>
#include <QString>

// The systemd unit that runs the service: its file text for a system or a user service manager.
class QtServiceUnit
{
public:
    enum Scope { System, User };

    // name is the unit's base name ("vela-service"), which also names its runtime directory and
    // manual page.
    QtServiceUnit(Scope scope, const QString& name, const QString& description, const QString& executable);

    // A system unit runs as this user, with the device group; without one it runs as root.
    void setAccount(const QString& user, const QString& home);
    // Whether the unit is wanted at boot (or at login, for a user unit).
    void setStartsAutomatically(bool automatic);

    // Null when the executable path cannot be written into a unit.
    QByteArray text() const;

private:
    QByteArray serviceSection() const;
    QByteArray fileSystemHardening() const;
    QByteArray hardening() const;
    QString stateDirectory() const;

    Scope m_scope;
    QString m_name;
    QString m_description;
    QString m_executable;
    QString m_user;
    QString m_home;
    bool m_automatic = false;
};
