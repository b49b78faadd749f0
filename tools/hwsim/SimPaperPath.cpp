/*
 * Keeps the state of one sheet from printing through waiting and feeding to the cut, and tells
 * listeners by signals. Calls that do not fit the present state return false and change nothing.
 * The cut ends by timer, and only then is the sheet handed over.
 */
#include "SimPaperPath.h"

SimPaperPath::SimPaperPath(int cutTimeMs, QObject* parent)
    : QObject(parent)
{
    m_cutTimer.setSingleShot(true);
    m_cutTimer.setInterval(cutTimeMs);
    connect(&m_cutTimer, &QTimer::timeout, this, &SimPaperPath::finishCut);
}

SimPaperPath::State SimPaperPath::state() const
{
    return m_state;
}

QImage SimPaperPath::sheet() const
{
    return m_sheet;
}

double SimPaperPath::fedMillimetres() const
{
    return m_fed;
}

void SimPaperPath::startPrinting()
{
    m_sheet = QImage();
    m_fed = 0.0;
    setState(State::Printing);
}

void SimPaperPath::abortPrinting()
{
    if (m_state == State::Printing) {
        setState(State::Idle);
    }
}

void SimPaperPath::finishPrinting(const QImage& sheet, int number)
{
    m_sheet = sheet;
    m_number = number;
    setState(State::SheetWaiting);
    emit sheetReady(sheet);
}

bool SimPaperPath::startFeeding()
{
    if (m_state != State::SheetWaiting) {
        return false;
    }
    setState(State::Feeding);
    emit feedStarted();
    return true;
}

bool SimPaperPath::feed(double millimetres)
{
    // Feeding a waiting sheet starts the feed by itself, so stateChanged and feedStarted come
    // before the first paperFed.
    if (m_state == State::SheetWaiting) {
        startFeeding();
    }
    if (m_state != State::Feeding) {
        return false;
    }
    m_fed += millimetres;
    emit paperFed(millimetres, m_fed);
    return true;
}

bool SimPaperPath::cut()
{
    if (m_state != State::SheetWaiting && m_state != State::Feeding) {
        return false;
    }
    setState(State::Cutting);
    m_cutTimer.start();
    return true;
}

void SimPaperPath::finishCut()
{
    // The values are copied and the members cleared before any signal, so a listener may begin the
    // next sheet without its data being wiped here.
    const QImage sheet = m_sheet;
    const double fed = m_fed;
    const int number = m_number;
    m_sheet = QImage();
    m_number = 0;
    m_fed = 0.0;
    setState(State::Idle);
    emit sheetCut(sheet, fed, number);
}

void SimPaperPath::setState(State state)
{
    // Setting the same state again sends no signal, and listeners already see the new state.
    if (state != m_state) {
        m_state = state;
        emit stateChanged(state);
    }
}
