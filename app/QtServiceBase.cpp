#include "QtServiceBase.h"

#include "QtServiceControlServer.h"
#include "QtServiceControllerHandler.h"
#include "QtServiceSignalWatcher.h"
#include "QtServiceStarter.h"
#include "VelaLog.h"
#include "VelaServiceLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <syslog.h>

namespace {

QtServiceBase* serviceInstance = nullptr;

constexpr int maximumNameLength = 255;

const char helpText[] =
    "\n%s -[i|u|e|t|p|r|c|v|h]\n"
    "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
    "\t-u(ninstall)\t: Uninstall the service.\n"
    "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
    "\t-t(erminate)\t: Stop the service.\n"
    "\t-p(ause)\t: Pause the service.\n"
    "\t-r(esume)\t: Resume a paused service.\n"
    "\t-c(ommand) num\t: Send command code num to the service.\n"
    "\t-v(ersion)\t: Print version and status information.\n"
    "\t-h(elp)   \t: Show this help\n"
    "\tNo arguments\t: Start the service.\n";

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

int syslogPriority(QtServiceBase::MessageType type)
{
    switch (type) {
    case QtServiceBase::Error:
        return LOG_ERR;
    case QtServiceBase::Warning:
        return LOG_WARNING;
    case QtServiceBase::Information:
        return LOG_INFO;
    default:
        return LOG_NOTICE;
    }
}

bool isHelpOption(const QString& option)
{
    return option == "-h" || option == "-help" || option == "--help";
}

} // namespace

QtServiceBase::QtServiceBase(int argc, char** argv, const QString& name)
    : m_controller(QString())
{
    qInstallMessageHandler(logMessageHandler);
    qAddPostRoutine(closeLogFile);
    serviceInstance = this;
    m_serviceName = checkedServiceName(name);
    m_controller = QtServiceController(m_serviceName);
    m_syslogIdent = m_serviceName.toLocal8Bit();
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

void QtServiceBase::logServiceMessage(const QString& message, MessageType type, int, uint, const QByteArray&)
{
    const QString text = QStringLiteral("[LOGGED ") + QString::fromLatin1(serviceMessageType(type)) + message;
    logMessageHandler(QtMsgType(-1), QMessageLogContext(), text);
    // journald files the record under the service's name.
    ::openlog(m_syslogIdent.constData(), LOG_PID, LOG_DAEMON);
    ::syslog(syslogPriority(type), "%s", message.toLocal8Bit().constData());
    ::closelog();
}

int QtServiceBase::exec()
{
    const QString option = m_arguments.value(1);
    const QByteArray name = m_serviceName.toLocal8Bit();
    if (option == "-i" || option == "-install")
        return installService();
    if (option == "-u" || option == "-uninstall")
        return uninstallService();
    if (option == "-v" || option == "-version")
        return printVersion();
    if (option == "-e" || option == "-exec") {
        QStringList arguments = m_arguments;
        arguments.removeAt(1);
        const int result = runForeground(arguments);
        if (result == -1)
            warnWithSystemError("The service could not be executed.");
        return result;
    }
    if (option == "-t" || option == "-terminate") {
        if (!m_controller.stop())
            warnWithSystemError("The service could not be stopped.");
        return 0;
    }
    if (option == "-p" || option == "-pause") {
        m_controller.pause();
        return 0;
    }
    if (option == "-r" || option == "-resume") {
        m_controller.resume();
        return 0;
    }
    if (option == "-c" || option == "-command") {
        m_controller.sendCommand(m_arguments.value(2).toInt());
        return 0;
    }
    if (isHelpOption(option))
        return printHelp();
    if (runAsService() != 0) {
        std::fprintf(stderr, "The service %s could not start\n", name.constData());
        return -4;
    }
    return 0;
}

int QtServiceBase::installService()
{
    const QByteArray name = m_serviceName.toLocal8Bit();
    if (m_controller.isInstalled()) {
        std::fprintf(stderr, "The service %s is already installed\n", name.constData());
        return 0;
    }
    if (!m_controller.install(m_arguments.value(2), m_arguments.value(3))) {
        std::fprintf(stderr, "The service %s could not be installed\n", name.constData());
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
        std::fprintf(stderr, "The service %s could not be uninstalled\n", name.constData());
        return -1;
    }
    std::printf("The service %s has been uninstalled.\n", name.constData());
    return 0;
}

int QtServiceBase::printVersion()
{
    std::printf("The service\n\t%s\n\t%s\n\n", m_serviceName.toLocal8Bit().constData(),
        m_arguments.value(0).toLocal8Bit().constData());
    std::printf("is %s", m_controller.isInstalled() ? "installed" : "not installed");
    std::printf(" and %s\n\n", m_controller.isRunning() ? "running" : "not running");
    return 0;
}

int QtServiceBase::printHelp()
{
    std::printf(helpText, m_arguments.value(0).toLocal8Bit().constData());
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
    return runService(m_arguments, UnderServiceManager) == -1 ? -1 : 0;
}

void QtServiceBase::setApplicationArguments(const QStringList& arguments)
{
    m_applicationArgumentBytes.clear();
    m_applicationArgv.clear();
    for (const QString& argument : arguments)
        m_applicationArgumentBytes << argument.toLocal8Bit();
    for (QByteArray& bytes : m_applicationArgumentBytes)
        m_applicationArgv << bytes.data();
    m_applicationArgv << nullptr;
    m_applicationArgc = arguments.size();
}

int QtServiceBase::runService(const QStringList& arguments, RunMode mode)
{
    setApplicationArguments(arguments);
    makeApplication(m_applicationArgc, m_applicationArgv.data());
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return -1;
    int result = -1;
    {
        QtServiceControllerHandler handler(this, mode == UnderServiceManager);
        QtServiceControlServer controlServer(&handler);
        if (controlServer.listen(m_controller.controlDirectory(), m_controller.controlSocketPath())) {
            QtServiceSignalWatcher signalWatcher(nullptr);
            QObject::connect(&signalWatcher, &QtServiceSignalWatcher::terminationRequested, &handler,
                [&handler] { handler.post(QtServiceControllerHandler::StopEvent); });
            QtServiceStarter starter(this);
            if (mode == Foreground)
                QTimer::singleShot(0, &starter, &QtServiceStarter::slotStart);
            else
                handler.post(QtServiceControllerHandler::StartEvent);
            result = runApplication();
            handler.notifyStopping();
        }
    }
    delete application;
    return result;
}
