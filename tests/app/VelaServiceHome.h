#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A fresh home for the service's programs, owned by the user they run as. The XDG config and
// data directories are left to their defaults below it; the runtime directory, the device tree
// and the unit directory (VELA_SYSTEMD_UNIT_DIR, so that nothing reaches /etc or systemd) are
// private to it too.
class VelaServiceHome
{
public:
    // The unprivileged user that tests running as root act as.
    static constexpr uint otherUser = 65534;

    explicit VelaServiceHome(uint uid);

    uint uid() const;
    QString path() const;
    QString dataDirectory() const;
    QString runtimeDirectory() const;
    QString unitDirectory() const;
    QString userUnitDirectory() const;
    QString logText() const;

    void writeSettings(quint16 port);
    // Gives everything in the home to its user; call after writing files into it as root.
    void handOver() const;

    QProcessEnvironment environment() const;

    // A TCP port that nothing listens on just now.
    static quint16 freePort();
    static bool runsAsRoot();

private:
    uint m_uid;
    QTemporaryDir m_dir;
};
