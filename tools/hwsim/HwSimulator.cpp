/*
 * Sets up a printer and at most one cutter under a common device root and keeps them running until
 * told to stop. start() creates the root, then the devices, and opens the control socket only once
 * they are up; the ready line comes last. The control channel's quit command and the termination
 * signals both end in shutDown(), which unplugs the devices before it ends the event loop.
 */
#include "HwSimulator.h"

#include "SimControlChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    // A signal handler may call only async-signal-safe functions, so it writes one byte and leaves
    // the work to the notifier in the event loop.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}
}

HwSimulator::HwSimulator(const Options& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_control(new SimControlChannel(this))
{
    // Queued, so that the channel can write the command's "OK" before the devices are unplugged.
    connect(m_control, &SimControlChannel::quitRequested, this, &HwSimulator::shutDown, Qt::QueuedConnection);
}

QStringList HwSimulator::controlHelp()
{
    return SimControlChannel::generalHelp() + SimDnpPrinter::commandHelp() + SimVelaCutter::commandHelp()
        + SimOrlaCutter::commandHelp();
}

SimDnpPrinter* HwSimulator::printer() const
{
    return m_printer;
}

bool HwSimulator::start()
{
    if (!QDir().mkpath(m_options.root)) {
        qCritical("vela-hwsim: cannot create the device root %s", qPrintable(m_options.root));
        return false;
    }
    if (!createDevices() || !m_control->listen(m_options.controlSocket)) {
        return false;
    }
    if (m_options.readStandardInput) {
        m_control->readStandardInput();
    }
    watchTerminationSignals();
    printf("vela-hwsim ready: root %s control %s output %s\n", qPrintable(m_options.root),
           qPrintable(m_options.controlSocket), qPrintable(m_options.printer.outputDir));
    // Stdout is block-buffered when it goes to a pipe; without the flush a process waiting there
    // would not see the ready line.
    fflush(stdout);
    return true;
}

bool HwSimulator::createDevices()
{
    m_printer = new SimDnpPrinter(
        m_options.root, nextIdentity(QStringLiteral("printer"), m_options.printerVendor, m_options.printerProduct),
        m_options.printer, this);
    m_control->addDevice(m_printer);
    if (!m_printer->start()) {
        return false;
    }
    // Each cutter branch returns, so this one wins when both options are set.
    if (m_options.velaCutter) {
        m_vela = new SimVelaCutter(m_options.root, nextIdentity(QStringLiteral("cutter"), 0xf1e7, 0x5c04),
                                   m_options.vela, m_printer->paperPath(), this);
        m_control->addDevice(m_vela);
        return m_vela->start();
    }
    if (m_options.orlaCutter) {
        m_orla = new SimOrlaCutter(m_options.root, nextIdentity(QStringLiteral("cutter"), 0xf1e7, 0x5cc3),
                                   m_options.orla, m_printer->paperPath(), this);
        m_control->addDevice(m_orla);
        return m_orla->start();
    }
    return true;
}

SimUsbPort::Identity HwSimulator::nextIdentity(const QString& name, quint16 vendor, quint16 product)
{
    // The first device gets node 0 and "1-1", the second node 1 and "1-2", so no two devices share
    // either.
    const int node = m_nextNode++;
    return SimUsbPort::Identity{name, vendor, product, node, QStringLiteral("1-%1").arg(node + 1)};
}

void HwSimulator::watchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning("vela-hwsim: termination signals are not handled");
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &HwSimulator::shutDown);
    // The handlers go in last because they write to signalPipe[1], which is valid only after
    // socketpair() has succeeded.
    std::signal(SIGTERM, onTerminationSignal);
    std::signal(SIGINT, onTerminationSignal);
}

void HwSimulator::shutDown()
{
    qInfo("vela-hwsim: shutting down");
    m_printer->port()->unplug();
    if (m_vela) {
        m_vela->port()->unplug();
    }
    if (m_orla) {
        m_orla->port()->unplug();
    }
    QCoreApplication::quit();
}
