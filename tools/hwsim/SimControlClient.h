#pragma once

#include <QLocalSocket>
#include <QString>

class QTextStream;

// The client side of the control socket: "vela-hwsim ctl" sends command lines to a running
// simulator and prints its answers, so that an operator needs no socket tool of their own.
class SimControlClient
{
public:
    enum Result { Answered = 0, Refused = 1, Unreachable = 2 };

    explicit SimControlClient(const QString& socketPath);

    bool connectToSimulator(QTextStream& err);
    // Sends one command and writes its answer lines to out, the "OK" or "ERR" line last.
    Result send(const QString& command, QTextStream& out, QTextStream& err);

private:
    QString m_socketPath;
    QLocalSocket m_socket;
};
