/*
 * Moves signals out of the handler, where little is allowed, into the event loop. handleSignal()
 * writes a byte to a pipe, and the notifier on its read end calls readSignal(), which emits the Qt
 * signals.
 */
#include "QtServiceSignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The static handler has no object to ask, so the pipe is global and serves one watcher at a time.
int signalPipe[2] = {-1, -1};
}

QtServiceSignalWatcher::QtServiceSignalWatcher(QObject* parent)
    : QObject(parent)
{
    // Non-blocking at both ends: a full pipe cannot hang the handler, and readSignal()'s loop ends
    // once the pipe is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qErrnoWarning("QtServiceSignalWatcher: no signal pipe");
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QtServiceSignalWatcher::readSignal);
    struct sigaction action = {};
    action.sa_handler = &QtServiceSignalWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

QtServiceSignalWatcher::~QtServiceSignalWatcher()
{
    // The handlers go first, so none writes to a closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    if (signalPipe[0] >= 0) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void QtServiceSignalWatcher::handleSignal(int signalNumber)
{
    const char byte = char(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void QtServiceSignalWatcher::readSignal()
{
    char byte = 0;
    bool terminate = false;
    bool reload = false;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        if (byte == SIGHUP)
            reload = true;
        else
            terminate = true;
    }
    // Signals read together are merged, and termination wins: SIGHUP with SIGTERM emits only
    // terminationRequested().
    if (terminate)
        emit terminationRequested();
    else if (reload)
        emit reloadRequested();
}
