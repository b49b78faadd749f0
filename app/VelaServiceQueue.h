#pragma once

#include <QtGlobal>

class CutterQueue;
class QThread;
class VelaRovaServer;

// The order queue as the service runs it: CutterQueue with its devices in a thread of its own,
// wired to the REST API. The API's status follows the printer's, the cutter's and the queue's,
// its commands reach the cutter, its service switch reaches both devices, and an enqueued order
// makes the queue look for work. The API, the queue and each device live in different threads, so every
// connection is queued.
class VelaServiceQueue
{
public:
    explicit VelaServiceQueue(VelaRovaServer* api);
    // Takes the queue down in its own thread, where its timers live, and ends that thread. An
    // order being executed stays in the queue directory and runs again at the next start.
    ~VelaServiceQueue();

    CutterQueue* queue() const;

private:
    Q_DISABLE_COPY(VelaServiceQueue)

    static void wire(VelaRovaServer* api, CutterQueue* queue);

    CutterQueue* m_queue;
    QThread* m_thread;
};
