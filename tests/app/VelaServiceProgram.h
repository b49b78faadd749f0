#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class VelaServiceHome;

// The real vela-service executable, run in a home with its environment and as the home's user.
class VelaServiceProgram : public QProcess
{
public:
    struct Result
    {
        int exitCode = -1000;
        QByteArray out;
        QByteArray err;
    };

    explicit VelaServiceProgram(const VelaServiceHome& home);

    static QString path();

    void start(const QStringList& arguments);
    // Runs one command-line action to its end.
    Result run(const QStringList& arguments);

protected:
    void setupChildProcess() override;

private:
    uint m_uid;
};
