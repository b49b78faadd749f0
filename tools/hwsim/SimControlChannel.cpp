/*
 * Turns command lines into calls on the registered devices and sends each answer back to where its
 * line came from. The socket clients in serve() and standard input in readStandardInputLine() meet
 * in execute(), which picks the device by the first word. Both are driven by the event loop, so a
 * device's control() holds up the other input until it returns.
 */
#include "SimControlChannel.h"

#include "SimControllable.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

SimControlChannel::SimControlChannel(QObject* parent)
    : QObject(parent)
{
}

void SimControlChannel::addDevice(SimControllable* device)
{
    m_devices.append(device);
}

bool SimControlChannel::listen(const QString& socketPath)
{
    // A socket file left behind by a run that crashed would make listen() fail, so it is removed
    // first.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath)) {
        qCritical("control: cannot listen on %s: %s", qPrintable(socketPath), qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SimControlChannel::acceptConnections);
    return true;
}

void SimControlChannel::readStandardInput()
{
    m_stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdinNotifier, &QSocketNotifier::activated, this, &SimControlChannel::readStandardInputLine);
}

QStringList SimControlChannel::generalHelp()
{
    return {QStringLiteral("help                      this list"),
            QStringLiteral("quit                      remove the devices and end the simulator")};
}

QStringList SimControlChannel::help() const
{
    QStringList lines = generalHelp();
    for (const SimControllable* device : m_devices) {
        lines << device->controlHelp();
    }
    return lines;
}

QStringList SimControlChannel::execute(const QString& line)
{
    // "printer  fault paper-empty" gives the device name "printer" and the arguments "fault" and
    // "paper-empty", however many spaces were typed. For help and quit the whole list is compared,
    // so "quit now" falls through to the device names.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return {QStringLiteral("ERR empty command")};
    }
    if (words == QStringList{QStringLiteral("help")}) {
        return help() << QStringLiteral("OK");
    }
    if (words == QStringList{QStringLiteral("quit")}) {
        emit quitRequested();
        return {QStringLiteral("OK")};
    }
    for (SimControllable* device : m_devices) {
        if (device->controlName() == words.first()) {
            QStringList output;
            QString error;
            if (!device->control(words.mid(1), output, error)) {
                qWarning("control: '%s' refused: %s", qPrintable(line), qPrintable(error));
                // Lines the device had put out before it refused are kept, ahead of the error.
                return output << QStringLiteral("ERR ") + error;
            }
            qInfo("control: %s", qPrintable(line.simplified()));
            return output << QStringLiteral("OK");
        }
    }
    return {QStringLiteral("ERR unknown device '%1'").arg(words.first())};
}

void SimControlChannel::acceptConnections()
{
    // One signal can stand for several waiting connections.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void SimControlChannel::serve(QLocalSocket* socket)
{
    // A line that has come only in part stays in the socket until its newline arrives. A blank
    // line is answered too, with "ERR empty command".
    while (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        socket->write(execute(line).join(QLatin1Char('\n')).toUtf8() + '\n');
    }
}

void SimControlChannel::readStandardInputLine()
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A closed input counts as readable for good, so an enabled notifier would fire without end.
    if (count <= 0) {
        // End of input: the simulator goes on, controlled through the socket only.
        m_stdinNotifier->setEnabled(false);
        return;
    }
    // One read can bring half a line or several lines; what follows the last newline waits here
    // for the next read.
    m_stdinBuffer.append(buffer, int(count));
    int end;
    while ((end = m_stdinBuffer.indexOf('\n')) >= 0) {
        const QString line = QString::fromLocal8Bit(m_stdinBuffer.left(end)).trimmed();
        m_stdinBuffer.remove(0, end + 1);
        if (!line.isEmpty()) {
            fputs(qPrintable(execute(line).join(QLatin1Char('\n')) + QLatin1Char('\n')), stdout);
            fflush(stdout);
        }
    }
}
