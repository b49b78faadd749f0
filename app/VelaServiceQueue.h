#pragma once

#include "VelaJobControl.h"

#include <QtGlobal>

class CutterQueue;
class QThread;
class VelaRovaServer;

// The order queue as the service runs it: CutterQueue with its devices in a thread of its own,
// wired to the REST API. The API's status follows the printer's, the cutter's and the queue's,
// its commands reach the cutter, its service switch reaches both devices, and an enqueued order
// makes the queue look for work. The API, the queue and each device live in different threads, so every
// connection is queued.
//
// It grants the API the operator's job control: each call runs in the queue's thread, which the
// caller waits for (the queue answers at once, or once the sheet it sends has gone out).
class VelaServiceQueue : public VelaJobControl
{
public:
    explicit VelaServiceQueue(VelaRovaServer* api);
    // Takes the queue down in its own thread, where its timers live, and ends that thread. An
    // order being executed stays in the queue directory and runs again at the next start.
    ~VelaServiceQueue() override;

    CutterQueue* queue() const;

    QStringList begunOrders() override;
    Result cancel(const QString& id) override;
    Result hold(const QString& id, bool held) override;

private:
    Q_DISABLE_COPY(VelaServiceQueue)

    static void wire(VelaRovaServer* api, CutterQueue* queue);

    CutterQueue* m_queue;
    QThread* m_thread;
    VelaRovaServer* m_api = nullptr;
};
