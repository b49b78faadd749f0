#pragma once

#include <QByteArray>
#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <memory>

// The threads that do the API's heavy work (previews, picture checks, password checks), one per
// core, so that the main thread stays free for every other client. A job is pure: it gets what it
// needs copied in on the main thread, and its result comes back to the main thread, where the
// answer is made from it.
class VelaWorkerPool : public QObject
{
    Q_OBJECT

public:
    explicit VelaWorkerPool(QObject* parent = nullptr);
    ~VelaWorkerPool() override;

    // Runs work() on a worker thread, then finish(result) in this object's thread; the future
    // carries finish's answer. Both are copied; neither may throw.
    template <typename Work, typename Finish>
    QFuture<QByteArray> answer(Work work, Finish finish);

    // Waits for the running jobs and drops the answers not yet made; for the owner's destructor,
    // before what the finishing steps use is gone.
    void stop();

private:
    QThreadPool m_pool;
};

template <typename Work, typename Finish>
QFuture<QByteArray> VelaWorkerPool::answer(Work work, Finish finish)
{
    auto promise = std::make_shared<QFutureInterface<QByteArray>>();
    promise->reportStarted();
    m_pool.start(QRunnable::create([this, work, finish, promise] {
        const auto result = work();
        QMetaObject::invokeMethod(
            this,
            [finish, result, promise] {
                promise->reportResult(finish(result));
                promise->reportFinished();
            },
            Qt::QueuedConnection);
    }));
    return promise->future();
}
