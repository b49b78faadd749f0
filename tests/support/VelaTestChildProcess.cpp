/*
 * Signals a whole process group through its negative id, which works because the child makes
 * itself group leader before exec, so that its pid is also the group's id.
 */
#include "VelaTestChildProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

VelaTestChildProcess::~VelaTestChildProcess()
{
    killGroup();
}

void VelaTestChildProcess::stop(int timeoutMs)
{
    if (state() == QProcess::NotRunning)
        return;
    signalGroup(SIGTERM);
    if (!waitForFinished(timeoutMs))
        killGroup();
}

void VelaTestChildProcess::killGroup()
{
    if (state() == QProcess::NotRunning)
        return;
    signalGroup(SIGKILL);
    waitForFinished();
}

void VelaTestChildProcess::signalGroup(int signal)
{
    const qint64 pid = processId();
    // A pid of 0 would address the test's own process group.
    if (pid > 0)
        ::kill(-pid_t(pid), signal);
}

// In the child, between fork and exec: only async-signal-safe calls.
void VelaTestChildProcess::setupChildProcess()
{
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}
