#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QLocalSocket;

// Controls the service from another process. systemd installs, starts and stops it; pause, resume
// and user commands go through the service's control socket, which also reaches an instance
// running in the foreground. "Installed" means that the unit file exists.
//
// VELA_SYSTEMD_UNIT_DIR, when set, names the directory that holds the unit instead of systemd's,
// and systemd is then left alone as if it did not run: tests use it, and so can an image builder.
class QtServiceController
{
public:
    explicit QtServiceController(const QString& name);

    bool isInstalled() const;
    bool isRunning() const;
    bool install(const QString& account, const QString& password);
    bool uninstall();
    bool start(const QStringList& arguments);
    bool stop();
    bool pause();
    bool resume();
    bool sendCommand(int code);
    // A question or order for the running service ("status\n", "cancel ID\n"): answer gets the
    // lines it answered with; false when it refused, failed or did not answer.
    bool query(const QByteArray& line, QByteArray& answer);
    QString serviceName() const;
    // Why the last operation that failed did not succeed, in words for the person who asked.
    QString errorString() const;

    static QString executablePath();

    // "vela-service" for "Vela Service": names the unit, its runtime directory and manual page.
    QString unitBaseName() const;
    QString unitFilePath() const;
    // A private directory of the service's user: in $XDG_RUNTIME_DIR, or the system unit's
    // runtime directory below /run where that is not set.
    QString controlDirectory() const;
    QString controlSocketPath() const;

private:
    bool isSystemScope() const;
    bool usesSystemd() const;
    QString unitName() const;
    QString packagedUnitPath() const;
    bool lockIsHeld() const;
    bool connectToService(QLocalSocket& socket) const;
    bool request(const QByteArray& line);
    void setError(const QString& text) const;
    bool systemctl(const QStringList& arguments) const;
    bool writeUnit(const QString& account);

    QString m_serviceName;
    mutable QString m_error;
};
