/*
 * Sends a command line over a local socket and copies the answer to a text stream up to its
 * closing line, using blocking waits. connectToSimulator() must succeed before send(), which can
 * then be called again on the same connection.
 */
#include "SimControlClient.h"

#include <QTextStream>

namespace {
// The limit holds for each single wait, so an answer that keeps coming may take longer in all.
constexpr int answerTimeoutMs = 30000;
}

SimControlClient::SimControlClient(const QString& socketPath)
    : m_socketPath(socketPath)
{
}

bool SimControlClient::connectToSimulator(QTextStream& err)
{
    m_socket.connectToServer(m_socketPath);
    if (m_socket.waitForConnected(answerTimeoutMs))
        return true;
    err << "vela-hwsim ctl: no simulator at " << m_socketPath << ": " << m_socket.errorString() << "\n";
    return false;
}

SimControlClient::Result SimControlClient::send(const QString& command, QTextStream& out, QTextStream& err)
{
    m_socket.write(command.toUtf8() + '\n');
    for (;;) {
        while (!m_socket.canReadLine()) {
            if (!m_socket.waitForReadyRead(answerTimeoutMs)) {
                err << "vela-hwsim ctl: no answer to '" << command << "': " << m_socket.errorString() << "\n";
                return Unreachable;
            }
        }
        // The help's lines keep their indentation.
        QString line = QString::fromUtf8(m_socket.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out << line << "\n";
        out.flush();
        if (line.trimmed() == QLatin1String("OK"))
            return Answered;
        // The reason follows "ERR" on the same line, so only the start is compared, whereas "OK"
        // must be the whole line.
        if (line.trimmed().startsWith(QLatin1String("ERR")))
            return Refused;
    }
}
