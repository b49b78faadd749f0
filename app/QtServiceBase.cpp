/*
 * Turns the command line into one action and carries it out: either the service runs in this
 * process, or a short control action works through m_controller and ends with an exit code. exec()
 * makes that choice, and both ways of running the service, in the foreground and under systemd,
 * meet in runService(). There the application object is made first, then the handler and the
 * control server, and then the event loop runs. A restart is only noted in m_restartRequested
 * while the loop runs and is carried out after the teardown.
 */
#include "QtServiceBase.h"

#include "QtServiceCommandLine.h"
#include "QtServiceControlServer.h"
#include "QtServiceControllerHandler.h"
#include "QtServiceSignalWatcher.h"
#include "QtServiceStarter.h"
#include "VelaLog.h"
#include "VelaServiceLog.h"
#include "VelaSystemLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// The service object constructed last, or null once one has been destroyed; users of instance()
// must be ready for null.
QtServiceBase* serviceInstance = nullptr;

constexpr int maximumNameLength = 255;

QString checkedServiceName(QString name)
{
    if (name.length() > maximumNameLength) {
        qCWarning(velaService, "QtService: 'name' is longer than 255 characters.");
        name.truncate(maximumNameLength);
    }
    if (name.contains('\\')) {
        qCWarning(velaService, "QtService: 'name' contains backslashes '\\'.");
        name.replace('\\', QChar(0));
    }
    return name;
}

// A warning in the form of qErrnoWarning: the text, then the system's text for the last error.
void warnWithSystemError(const char* text)
{
    // Read first, because the calls below may change errno.
    const int error = errno;
    const QString systemText = qt_error_string(error);
    qCWarning(velaService, "%s (%s)", text, qPrintable(systemText));
}

QStringList decodeArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The closing bracket completes the prefix that logServiceMessage() opens: an Error with the text
// 'disk full' is logged as '[LOGGED Error] disk full'.
QByteArray serviceMessageType(QtServiceBase::MessageType type)
{
    switch (type) {
    case QtServiceBase::Success:
        return "Success] ";
    case QtServiceBase::Error:
        return "Error] ";
    case QtServiceBase::Warning:
        return "Warning] ";
    default:
        return "Information] ";
    }
}

VelaSystemLog::Priority systemLogPriority(QtServiceBase::MessageType type)
{
    switch (type) {
    case QtServiceBase::Error:
        return VelaSystemLog::Error;
    case QtServiceBase::Warning:
        return VelaSystemLog::Warning;
    case QtServiceBase::Information:
        return VelaSystemLog::Info;
    // Success ends up here and is filed as a notice, one step above plain information.
    default:
        return VelaSystemLog::Notice;
    }
}

// A control action tells its outcome on standard error, where the person who asked sees it; its
// debug lines are not for them, and it has no log of its own (it creates no settings).
void controlMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

} // namespace

// The log handler comes first so that the warnings of checkedServiceName() already pass through
// it. m_controller starts with an empty name and is replaced once the checked name is known, so
// that the controller and the system log use the same name.
QtServiceBase::QtServiceBase(int argc, char** argv, const QString& name)
    : m_controller(QString())
{
    installLogHandler();
    // Qt calls such routines when the application object is destroyed, so in runService() the log
    // closes when the application is deleted.
    qAddPostRoutine(closeLogFile);
    serviceInstance = this;
    m_serviceName = checkedServiceName(name);
    m_controller = QtServiceController(m_serviceName);
    VelaSystemLog::setIdentifier(m_serviceName);
    m_arguments = decodeArguments(argc, argv);
}

QtServiceBase::~QtServiceBase()
{
    serviceInstance = nullptr;
}

QtServiceBase* QtServiceBase::instance()
{
    return serviceInstance;
}

QString QtServiceBase::serviceName() const
{
    return m_serviceName;
}

QString QtServiceBase::serviceDescription() const
{
    return m_description;
}

void QtServiceBase::setDescription(const QString& description)
{
    m_description = description;
}

int QtServiceBase::controlFlags() const
{
    return m_controlFlags;
}

void QtServiceBase::setControlFlags(int flags)
{
    m_controlFlags = flags;
}

QtServiceBase::StartupType QtServiceBase::startupType() const
{
    return m_startupType;
}

void QtServiceBase::setStartupType(StartupType type)
{
    m_startupType = type;
}

void QtServiceBase::stop()
{
}

void QtServiceBase::pause()
{
}

void QtServiceBase::resume()
{
}

void QtServiceBase::handleCommand(int)
{
}

void QtServiceBase::reload()
{
}

// Does nothing unless runService() is around its event loop, since m_handler is set only there.
// The flag is set before the stop is posted because runService() reads it once the loop has ended.
void QtServiceBase::requestRestart()
{
    if (!m_handler)
        return;
    m_restartRequested = true;
    m_handler->post(QtServiceControllerHandler::StopEvent);
}

void QtServiceBase::logServiceMessage(const QString& message, MessageType type, int, uint, const QByteArray&)
{
    const QString text = QStringLiteral("[LOGGED ") + QString::fromLatin1(serviceMessageType(type)) + message;
    logMessageHandler(QtMsgType(-1), QMessageLogContext(), text);
    // journald files the record under the service's name.
    VelaSystemLog::write({systemLogPriority(type), message, QString(), 0, QString()});
}

// Must agree with exec() and runAsService(): started without arguments, this process is the
// service only if NOTIFY_SOCKET is set; otherwise it merely asks the controller to start one.
bool QtServiceBase::runsServiceHere() const
{
    const QtServiceCommandLine::Action action = QtServiceCommandLine(m_arguments).action();
    return action == QtServiceCommandLine::Exec
        || (action == QtServiceCommandLine::Start && !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"));
}

int QtServiceBase::exec()
{
    const QtServiceCommandLine commandLine(m_arguments);
    const QtServiceCommandLine::Action action = commandLine.action();
    // The two actions that can run the service leave before controlMessageHandler is installed, so
    // the service keeps the log handler set in the constructor.
    if (action == QtServiceCommandLine::Exec)
        return execForeground(commandLine.actionArguments());
    if (action == QtServiceCommandLine::Start)
        return startService();
    qInstallMessageHandler(controlMessageHandler);
    switch (action) {
    case QtServiceCommandLine::Install:
        return installService(commandLine.actionArguments());
    case QtServiceCommandLine::Uninstall:
        return uninstallService();
    case QtServiceCommandLine::Terminate:
        return terminateService();
    case QtServiceCommandLine::Pause:
        return reportControl(m_controller.pause());
    case QtServiceCommandLine::Resume:
        return reportControl(m_controller.resume());
    case QtServiceCommandLine::Command:
        return sendCommand(commandLine);
    case QtServiceCommandLine::Status:
        return reportQuery("status\n");
    case QtServiceCommandLine::Queue:
        return reportQuery("queue\n");
    case QtServiceCommandLine::Cancel:
    case QtServiceCommandLine::Hold:
    case QtServiceCommandLine::Release: {
        // Verb and id travel as one line: '-cancel 12' sends 'cancel 12' and a line end. The
        // option table has already made sure that there is exactly one argument.
        const char* verb = action == QtServiceCommandLine::Cancel ? "cancel"
            : action == QtServiceCommandLine::Hold                ? "hold"
                                                                  : "release";
        return reportQuery(QByteArray(verb) + ' ' + commandLine.actionArguments().value(0).toUtf8() + '\n');
    }
    case QtServiceCommandLine::Version:
        return printVersion();
    case QtServiceCommandLine::Help:
        return printHelp(commandLine);
    case QtServiceCommandLine::ProgramVersion:
        return printProgramVersion();
    default:
        return commandLine.reportUsageError(commandLine.usageError());
    }
}

// Leaves the option itself out of what the application sees: 'prog -exec -x' becomes 'prog -x'.
int QtServiceBase::execForeground(const QStringList& arguments)
{
    const int result = runForeground(QStringList{m_arguments.value(0)} + arguments);
    if (result == -1)
        warnWithSystemError("The service could not be executed.");
    return result;
}

int QtServiceBase::startService()
{
    const int result = runAsService();
    // Passed on unchanged and without a failure message, because the unit restarts the service on
    // this exit code.
    if (result == RestartExitCode)
        return result;
    if (result != 0) {
        std::fprintf(stderr, "The service %s could not start\n", m_serviceName.toLocal8Bit().constData());
        if (!m_controller.errorString().isEmpty())
            std::fprintf(stderr, "%s\n", qUtf8Printable(m_controller.errorString()));
        return -4;
    }
    return QtServiceCommandLine::Succeeded;
}

// A service that does not override this refuses each request; the false makes the control server
// end its reply with 'failed'.
bool QtServiceBase::handleQuery(const QString& request, QByteArray& answer)
{
    answer = QString("The service does not know '%1'.\n").arg(request).toUtf8();
    return false;
}

// The answer goes to standard output if the request was carried out, else to standard error. When
// a failed request brings no answer at all, the controller's own error is printed, so that the
// user still sees a reason.
int QtServiceBase::reportQuery(const QByteArray& line)
{
    QByteArray answer;
    const bool carriedOut = m_controller.query(line, answer);
    std::FILE* output = carriedOut ? stdout : stderr;
    std::fwrite(answer.constData(), 1, size_t(answer.size()), output);
    if (!carriedOut && answer.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(m_controller.errorString()));
    return carriedOut ? QtServiceCommandLine::Succeeded : QtServiceCommandLine::NotCarriedOut;
}

int QtServiceBase::reportControl(bool carriedOut) const
{
    if (carriedOut)
        return QtServiceCommandLine::Succeeded;
    std::fprintf(stderr, "%s\n", qUtf8Printable(m_controller.errorString()));
    return QtServiceCommandLine::NotCarriedOut;
}

int QtServiceBase::terminateService()
{
    if (m_controller.stop())
        return QtServiceCommandLine::Succeeded;
    warnWithSystemError("The service could not be stopped.");
    return reportControl(false);
}

int QtServiceBase::sendCommand(const QtServiceCommandLine& commandLine)
{
    // toInt() yields 0 for text that is no number, and 0 is a valid code, so the flag must be
    // checked too. The range matches the one controlEvent() accepts: 127 is sent, 128 is a usage
    // error.
    bool isNumber = false;
    const int code = commandLine.actionArguments().value(0).toInt(&isNumber);
    if (!isNumber || code < 0 || code > 127)
        return commandLine.reportUsageError(QString("the command code must be a number from 0 to 127, not '%1'")
                                                .arg(commandLine.actionArguments().value(0)));
    return reportControl(m_controller.sendCommand(code));
}

// Installing twice is not a failure: the second call changes nothing and returns 0.
// uninstallService() treats a service that is not installed in the same way.
int QtServiceBase::installService(const QStringList& arguments)
{
    const QByteArray name = m_serviceName.toLocal8Bit();
    if (m_controller.isInstalled()) {
        std::fprintf(stderr, "The service %s is already installed\n", name.constData());
        return 0;
    }
    if (!m_controller.install(arguments.value(0), arguments.value(1))) {
        std::fprintf(stderr, "The service %s could not be installed\n%s\n", name.constData(),
                     qUtf8Printable(m_controller.errorString()));
        return -1;
    }
    std::printf("The service %s has been installed under: %s\n", name.constData(),
                QtServiceController::executablePath().toLocal8Bit().constData());
    return 0;
}

int QtServiceBase::uninstallService()
{
    const QByteArray name = m_serviceName.toLocal8Bit();
    if (!m_controller.isInstalled()) {
        std::fprintf(stderr, "The service %s is not installed\n", name.constData());
        return 0;
    }
    if (!m_controller.uninstall()) {
        std::fprintf(stderr, "The service %s could not be uninstalled\n%s\n", name.constData(),
                     qUtf8Printable(m_controller.errorString()));
        return -1;
    }
    std::printf("The service %s has been uninstalled.\n", name.constData());
    return 0;
}

int QtServiceBase::printVersion()
{
    std::printf("The service\n\t%s %s\n\t%s\n\n", m_serviceName.toLocal8Bit().constData(),
                qUtf8Printable(QCoreApplication::applicationVersion()), m_arguments.value(0).toLocal8Bit().constData());
    std::printf("installed: %s, running: %s\n\n", m_controller.isInstalled() ? "yes" : "no",
                m_controller.isRunning() ? "yes" : "no");
    return 0;
}

int QtServiceBase::printProgramVersion()
{
    std::printf("%s %s\n", qUtf8Printable(m_controller.unitBaseName()),
                qUtf8Printable(QCoreApplication::applicationVersion()));
    return 0;
}

int QtServiceBase::printHelp(const QtServiceCommandLine& commandLine)
{
    const QByteArray help = commandLine.helpText();
    std::fwrite(help.constData(), 1, size_t(help.size()), stdout);
    return 0;
}

int QtServiceBase::runForeground(const QStringList& arguments)
{
    return runService(arguments, Foreground);
}

// Under systemd (which names its notification socket) the service runs here; from a console it is
// started through systemd, or where systemd does not run, as a background process of its own.
int QtServiceBase::runAsService()
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return m_controller.start(m_arguments.mid(1)) ? 0 : -1;
    const int result = runService(m_arguments, UnderServiceManager);
    // Other results of the application count as success here: 3 becomes 0, while -1 and
    // RestartExitCode are kept for startService() to tell apart.
    return result == -1 || result == RestartExitCode ? result : 0;
}

// Builds the argc and argv handed to the application. Qt refers to them for as long as the
// application object lives, so they are members, and the byte arrays must not change once their
// pointers have been taken.
void QtServiceBase::setApplicationArguments(const QStringList& arguments)
{
    m_applicationArgumentBytes.clear();
    m_applicationArgv.clear();
    for (const QString& argument : arguments)
        m_applicationArgumentBytes << argument.toLocal8Bit();
    for (QByteArray& bytes : m_applicationArgumentBytes)
        m_applicationArgv << bytes.data();
    // The closing null is not counted: two arguments give three pointers and an argc of 2.
    m_applicationArgv << nullptr;
    m_applicationArgc = arguments.size();
}

// Returns -1 if there is no application object or the control socket could not be opened, for
// example because another instance holds the lock; otherwise the result of the event loop, unless
// a restart was requested.
int QtServiceBase::runService(const QStringList& arguments, RunMode mode)
{
    setApplicationArguments(arguments);
    makeApplication(m_applicationArgc, m_applicationArgv.data());
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return -1;
    int result = -1;
    {
        // This block ends before the application is deleted, so the objects in it are destroyed
        // while the application still exists. They go in reverse order, the handler last, because
        // the control server and the signal connections refer to it.
        QtServiceControllerHandler handler(this, mode == UnderServiceManager);
        QtServiceControlServer controlServer(&handler);
        if (controlServer.listen(m_controller.controlDirectory(), m_controller.controlSocketPath())) {
            QtServiceSignalWatcher signalWatcher(nullptr);
            QObject::connect(&signalWatcher, &QtServiceSignalWatcher::terminationRequested, &handler,
                             [&handler] { handler.post(QtServiceControllerHandler::StopEvent); });
            QObject::connect(&signalWatcher, &QtServiceSignalWatcher::reloadRequested, &handler,
                             [&handler] { handler.post(QtServiceControllerHandler::ReloadEvent); });
            m_handler = &handler;
            QtServiceStarter starter(this);
            // The zero timer fires only after runApplication() has entered the event loop, when
            // the signals and the control socket are already connected.
            if (mode == Foreground)
                QTimer::singleShot(0, &starter, &QtServiceStarter::slotStart);
            else
                handler.post(QtServiceControllerHandler::StartEvent);
            result = runApplication();
            handler.notifyStopping();
            m_handler = nullptr;
        }
    }
    delete application;
    // Under systemd the exit code brings about the restart. In the foreground execAgain() replaces
    // the program within this process and comes back only if that failed; then the loop's result
    // is returned.
    if (m_restartRequested && mode == UnderServiceManager)
        return RestartExitCode;
    if (m_restartRequested)
        execAgain();
    return result;
}

// The control socket and its lock are closed by now, and the log with the application object.
void QtServiceBase::execAgain()
{
    // The full argument list is used, '-exec' included, so that the new program chooses the same
    // action again.
    QList<QByteArray> arguments;
    for (const QString& argument : m_arguments)
        arguments << argument.toLocal8Bit();
    QVector<char*> argv;
    for (QByteArray& argument : arguments)
        argv << argument.data();
    argv << nullptr;
    const QByteArray program = QFile::encodeName(QtServiceController::executablePath());
    ::execv(program.constData(), argv.data());
    warnWithSystemError("The service could not start again.");
}
