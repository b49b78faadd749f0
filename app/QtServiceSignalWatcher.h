#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a clean end of the event loop and SIGHUP into a reload: the
// signal handler only writes the signal's number to a pipe, and the event loop reads it.
class QtServiceSignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit QtServiceSignalWatcher(QObject* parent);
    ~QtServiceSignalWatcher() override;

signals:
    void terminationRequested();
    void reloadRequested();

private slots:
    void readSignal();

private:
    static void handleSignal(int signalNumber);

    QSocketNotifier* m_notifier = nullptr;
};
