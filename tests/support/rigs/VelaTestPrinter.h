#pragma once

#include "VelaPaperState.h"
#include "VelaPrinter.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>

// Stands in for the photo printer where only its paper state and the hand-over calls matter:
// a test sets the paper state; a sheet waiting at the exit is being fed out once the printer is
// told to start feeding or the cutter pulls it. It counts what the cutter asks of it.
class VelaTestPrinter : public VelaPrinter
{
    Q_OBJECT

public:
    VelaTestPrinter(quint32 usbId, VelaPaperState initial);

    void setPaperState(VelaPaperState paper);
    int cuts() const;
    int prints() const;
    int stateQueries() const;
    // The millimetres of each feed, in order.
    QList<int> feeds() const;

public slots:
    void updateStatus() override;
    // Starts the print at once: printingStarted, and true.
    bool printImage(const QImage& image) override;
    VelaPaperState getPrinterState() override;
    void cutPaper() override;
    void startFeedPaper() override;
    void feedPaper(int millimetres) override;

private:
    QAtomicInt m_state;
    QAtomicInt m_cuts = 0;
    QAtomicInt m_prints = 0;
    QAtomicInt m_stateQueries = 0;
    mutable QMutex m_lock;
    QList<int> m_feeds;
};
