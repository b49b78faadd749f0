#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class SimControllable;

// Text commands to the simulated devices, one per line, from a local socket and from standard
// input. Every answer ends with a line "OK" or "ERR <reason>".
class SimControlChannel : public QObject
{
    Q_OBJECT

public:
    explicit SimControlChannel(QObject* parent = nullptr);

    void addDevice(SimControllable* device);
    bool listen(const QString& socketPath);
    void readStandardInput();
    QStringList help() const;
    static QStringList generalHelp();

    // Runs one command line and returns the answer lines, the "OK"/"ERR" line last.
    QStringList execute(const QString& line);

signals:
    void quitRequested();

private:
    void acceptConnections();
    void serve(QLocalSocket* socket);
    void readStandardInputLine();

    QList<SimControllable*> m_devices;
    QLocalServer* m_server = nullptr;
    QSocketNotifier* m_stdinNotifier = nullptr;
    QByteArray m_stdinBuffer;
};
