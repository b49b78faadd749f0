/*
 * Answers the cutter from a stored paper state and counts its calls. The counters and the state
 * are atomic and the feed list has a lock, so a test can read them while a driver works in another
 * thread. Feeding lasts until the test sets another state.
 */
#include "VelaTestPrinter.h"

#include <QMutexLocker>

VelaTestPrinter::VelaTestPrinter(quint32 usbId, VelaPaperState initial)
    : VelaPrinter(usbId)
    , m_state(int(initial))
{
}

void VelaTestPrinter::setPaperState(VelaPaperState paper)
{
    m_state.storeRelease(int(paper));
}

int VelaTestPrinter::cuts() const
{
    return m_cuts.loadAcquire();
}

int VelaTestPrinter::prints() const
{
    return m_prints.loadAcquire();
}

int VelaTestPrinter::stateQueries() const
{
    return m_stateQueries.loadAcquire();
}

QList<int> VelaTestPrinter::feeds() const
{
    QMutexLocker locker(&m_lock);
    return m_feeds;
}

void VelaTestPrinter::updateStatus()
{
}

bool VelaTestPrinter::printImage(const QImage&)
{
    m_prints.ref();
    // Emitted before the return, so directly connected receivers run while the caller still waits
    // for the result.
    emit printingStarted();
    return true;
}

VelaPaperState VelaTestPrinter::getPrinterState()
{
    m_stateQueries.ref();
    return VelaPaperState(m_state.loadAcquire());
}

void VelaTestPrinter::cutPaper()
{
    m_cuts.ref();
}

void VelaTestPrinter::startFeedPaper()
{
    setPaperState(VelaPaperState::Feeding);
}

void VelaTestPrinter::feedPaper(int millimetres)
{
    // The state changes first, so whoever sees the new length in feeds() finds the feed already
    // begun.
    setPaperState(VelaPaperState::Feeding);
    QMutexLocker locker(&m_lock);
    m_feeds << millimetres;
}
