#pragma once

#include <QProcess>

// A program a test starts and must not leave behind. It runs in a process group of its own, so
// that stopping it reaches whatever it started in turn (the service under a wrapper such as
// strace, which ignores the signals while it traces); and it is killed when the test process
// ends, also by a crash or an abort.
class VelaTestChildProcess : public QProcess
{
public:
    VelaTestChildProcess() = default;
    ~VelaTestChildProcess() override;
    VelaTestChildProcess(const VelaTestChildProcess&) = delete;
    VelaTestChildProcess& operator=(const VelaTestChildProcess&) = delete;

    // SIGTERM to the group, and SIGKILL to it when it has not ended within timeoutMs.
    void stop(int timeoutMs);
    // SIGKILL to the group: nothing of it runs any more.
    void killGroup();

protected:
    void setupChildProcess() override;

private:
    void signalGroup(int signal);
};
