#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a clean end of the event loop: the signal handler only writes to
// a pipe, and the event loop reads it and quits.
class QtServiceSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit QtServiceSignalWatcher(QObject* parent);
    ~QtServiceSignalWatcher() override;

signals:
    void terminationRequested();

private slots:
    void readSignal();

private:
    static void handleSignal(int signalNumber);

    QSocketNotifier* m_notifier = nullptr;
};
