#pragma once

#include "VelaTestChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// vela-service -exec in the test's private home, with a demo login made by vela-accounts. The
// service talks to whatever VELA_DEVICE_ROOT names when it starts.
class VelaServiceProcess
{
public:
    VelaServiceProcess() = default;
    ~VelaServiceProcess();
    VelaServiceProcess(const VelaServiceProcess&) = delete;
    VelaServiceProcess& operator=(const VelaServiceProcess&) = delete;

    // Adds the account and an API client; the client's access key is kept for logins.
    bool createLogin(const QString& login, const QString& password);
    // Starts the service on port and waits until it accepts connections (checks with QTRY_VERIFY).
    // A service that has ended may be started again. A wrapper (a program with its arguments, such
    // as strace) runs the service.
    void start(quint16 port, const QStringList& wrapper = QStringList());
    void stop();
    // Ends the service at once, as a power cut or kill -9 does: nothing of it runs any more.
    void kill();

    QString accessKey() const { return m_accessKey; }
    // What the service wrote in all its runs.
    QString output();

private:
    static bool runAccounts(const QStringList& arguments, const QByteArray& input, QByteArray& output);

    VelaTestChildProcess m_service;
    QString m_accessKey;
    QByteArray m_output;
};
