#pragma once

#include <QString>
#include <QStringList>

// Controls the installed service from another process. Without a service-manager binding every
// operation reports failure and the service counts as neither installed nor running.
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
    QString serviceName() const;

    static QString executablePath();

private:
    QString m_serviceName;
};
