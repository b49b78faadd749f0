#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>

// Where the printed sheet is between the print head and the knife. The printer drives it; a
// cutter model follows it through its signals: sheetReady (the sheet waits at the exit for the
// hand-over), feedStarted and paperFed while the sheet is pushed out, sheetCut when the printer's
// cutter has cut it off and the sheet belongs to whoever took it.
class SimPaperPath : public QObject
{
    Q_OBJECT

public:
    // The values are what the printer reports in its "CUT_MODE" reply.
    enum class State { Idle = 0, Printing = 1, SheetWaiting = 10, Feeding = 20, Cutting = 220 };
    Q_ENUM(State)

    explicit SimPaperPath(int cutTimeMs, QObject* parent = nullptr);

    State state() const;
    QImage sheet() const;
    double fedMillimetres() const;

    void startPrinting();
    void abortPrinting();
    // number: the printer's count of the sheet, which its picture in the output is named after.
    void finishPrinting(const QImage& sheet, int number);
    bool startFeeding();
    bool feed(double millimetres);
    bool cut();

signals:
    void stateChanged(SimPaperPath::State state);
    void sheetReady(const QImage& sheet);
    void feedStarted();
    void paperFed(double millimetres, double totalMillimetres);
    void sheetCut(const QImage& sheet, double fedMillimetres, int number);

private:
    void setState(State state);
    void finishCut();

    State m_state = State::Idle;
    QImage m_sheet;
    int m_number = 0;
    double m_fed = 0.0;
    QTimer m_cutTimer;
};
