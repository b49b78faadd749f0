/*
 * Runs the service as a child process and creates the login it needs with the vela-accounts tool.
 * createLogin() works without a running service and keeps the new client's access key. start()
 * returns once the port accepts connections, and the output of successive runs is collected in
 * m_output.
 */
#include "VelaServiceProcess.h"

#include "VelaRoadWait.h"
#include "VelaTestHttpClient.h"

#include <QtTest>

VelaServiceProcess::~VelaServiceProcess()
{
    stop();
}

bool VelaServiceProcess::runAccounts(const QStringList& arguments, const QByteArray& input, QByteArray& output)
{
    QProcess accounts;
    accounts.start(QStringLiteral(VELA_BIN_DIR "/vela-accounts"), arguments);
    if (!accounts.waitForStarted())
        return false;
    // The tool reads its input from the standard input, and closing the channel tells it that
    // nothing more follows.
    accounts.write(input);
    accounts.closeWriteChannel();
    if (!accounts.waitForFinished(60000))
        return false;
    // Filled in even when the tool reports failure, but left untouched if it did not start or
    // finish in time.
    output = accounts.readAllStandardOutput();
    return accounts.exitStatus() == QProcess::NormalExit && accounts.exitCode() == 0;
}

bool VelaServiceProcess::createLogin(const QString& login, const QString& password)
{
    QByteArray output;
    if (!runAccounts({"add-account", login}, password.toUtf8() + '\n', output))
        return false;
    if (!runAccounts({"add-client", "whole road kiosk"}, QByteArray(), output))
        return false;
    const QList<QByteArray> lines = output.trimmed().split('\n');
    // The key is the last line the tool prints. With no output split() still yields one empty
    // line, so last() is valid and the login counts as failed.
    m_accessKey = QString::fromUtf8(lines.last().trimmed());
    return !m_accessKey.isEmpty();
}

void VelaServiceProcess::start(quint16 port, const QStringList& wrapper)
{
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    // The wrapper comes first and the service becomes its arguments: {"strace", "-f"} runs "strace
    // -f .../vela-service -exec". Without a wrapper the service itself is first.
    const QStringList command = wrapper + QStringList{QStringLiteral(VELA_BIN_DIR "/vela-service"), "-exec"};
    m_service.start(command.first(), command.mid(1));
    QVERIFY(m_service.waitForStarted());
    VelaTestHttpClient probe;
    // The state is checked before connecting, so another program answering on the port does not
    // pass for a service that has ended.
    VELA_WAIT_FOR(m_service.state() == QProcess::Running && probe.connectToServer(port, QHostAddress::LocalHost, 200),
                  60000, QString("the service to listen"));
}

// The service itself is signalled, also under a wrapper, which may ignore the signal.
void VelaServiceProcess::stop()
{
    m_service.stop(20000);
}

void VelaServiceProcess::kill()
{
    m_service.killGroup();
    // Takes over what this run wrote before start() can be called for the next one.
    m_output += m_service.readAllStandardOutput();
}

QString VelaServiceProcess::output()
{
    m_output += m_service.readAllStandardOutput();
    return QString::fromLocal8Bit(m_output);
}
