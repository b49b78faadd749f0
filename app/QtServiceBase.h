#pragma once

#include "QtServiceController.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class QtServiceCommandLine;
class QtServiceControllerHandler;

// The service frame: holds the service's identity and arguments, runs the command-line action
// chosen in exec(), and calls the service's operations in the application thread. The service
// runs in the foreground (-exec) or under systemd, and takes control requests in both.
class QtServiceBase
{
public:
    enum MessageType { Success = 0, Error, Warning, Information };
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02, NeedsStopOnShutdown = 0x04 };
    // Automatic: systemd starts the installed service at boot; manual: on demand only.
    enum StartupType { AutoStartup = 0, ManualStartup };

    QtServiceBase(int argc, char** argv, const QString& name);
    virtual ~QtServiceBase();

    QtServiceBase(const QtServiceBase&) = delete;
    QtServiceBase& operator=(const QtServiceBase&) = delete;

    int exec();
    // Whether exec() runs the service in this process, rather than a one-shot control action.
    bool runsServiceHere() const;

    QString serviceName() const;
    QString serviceDescription() const;
    void setDescription(const QString& description);
    int controlFlags() const;
    void setControlFlags(int flags);
    StartupType startupType() const;
    void setStartupType(StartupType type);

    void logServiceMessage(const QString& message, MessageType type = Success, int id = 0, uint category = 0,
                           const QByteArray& data = QByteArray());

    static QtServiceBase* instance();

    virtual void start() = 0;
    virtual void stop();
    virtual void pause();
    virtual void resume();
    virtual void handleCommand(int code);
    // The settings file changed (SIGHUP): apply what can change while the service runs.
    virtual void reload();
    // A question or an order of the administrator through the control socket ("status",
    // "queue", "cancel ID", ...): answer holds the lines to show; false when it was refused or
    // failed, and answer says why. Not known by default.
    virtual bool handleQuery(const QString& request, QByteArray& answer);

    // Ends the service and starts it again: under systemd by an exit that its unit restarts
    // (RestartExitCode), otherwise by running the program anew in this process.
    void requestRestart();
    static constexpr int RestartExitCode = 75;

protected:
    virtual void makeApplication(int& argc, char** argv) = 0;
    virtual int runApplication() = 0;

private:
    enum RunMode { Foreground, UnderServiceManager };

    int execForeground(const QStringList& arguments);
    int startService();
    int runForeground(const QStringList& arguments);
    int runAsService();
    int runService(const QStringList& arguments, RunMode mode);
    void setApplicationArguments(const QStringList& arguments);
    int installService(const QStringList& arguments);
    int uninstallService();
    int terminateService();
    int sendCommand(const QtServiceCommandLine& commandLine);
    // The exit code of a control request; tells on standard error why it was not carried out.
    int reportControl(bool carriedOut) const;
    // Asks the running service through the control socket and prints its answer.
    int reportQuery(const QByteArray& line);
    int printVersion();
    int printProgramVersion();
    int printHelp(const QtServiceCommandLine& commandLine);
    void execAgain();

    QString m_serviceName;
    QString m_description;
    StartupType m_startupType = ManualStartup;
    int m_controlFlags = Default;
    QStringList m_arguments;
    QtServiceController m_controller;
    QtServiceControllerHandler* m_handler = nullptr;
    bool m_restartRequested = false;
    QList<QByteArray> m_applicationArgumentBytes;
    QVector<char*> m_applicationArgv;
    int m_applicationArgc = 0;
};
