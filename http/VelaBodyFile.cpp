/*
 * Moves written bytes to disk through a queue: writeData() copies them in, a pool job takes them
 * out and writes them, and results return to the device's thread as queued calls that emit the
 * signals. The job lets go of the mutex around each disk operation, so callers wait only for short
 * bookkeeping. Finishing and discarding are flags that the job acts on once the queue is empty.
 */
#include "VelaBodyFile.h"

#include "VelaHttpLog.h"

#include <QFile>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRunnable>
#include <QThreadPool>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

// What the owner on the main thread and the jobs on the pool share. One job at a time runs for a
// file (running), taking the queued chunks in order, then the end asked for. The owner's pointer
// is cleared under the lock when it goes, so no job reports to a destroyed object.
class VelaBodyFile::Writer
{
public:
    Writer(const QString& fileName, VelaBodyFile* owner)
        : m_owner(owner)
        , m_fileName(fileName)
    {
    }

    // Runs the job for this file unless one runs already; with m_mutex held.
    void schedule(const std::shared_ptr<Writer>& self, QThreadPool& writers)
    {
        // The flag is set under the lock before the job starts, so two calls in a row can't start
        // two jobs. The lambda's shared pointer keeps the Writer alive when the device goes first.
        if (m_running)
            return;
        m_running = true;
        writers.start(QRunnable::create([self] { self->run(); }));
    }

    // Hands what happened to the owner on its thread, if it is still there; with m_mutex held.
    template <typename Report>
    void report(Report what)
    {
        if (!m_owner)
            return;
        VelaBodyFile* const owner = m_owner;
        // The call must be queued: emitting here would run on the pool thread with m_mutex held,
        // and a slot calling isBehind() would block on it.
        QMetaObject::invokeMethod(
            owner, [owner, what] { what(owner); }, Qt::QueuedConnection);
    }

    void run();
    bool create();
    bool writeAll(const QByteArray& bytes);
    void closeFile();

    QMutex m_mutex;
    // Guarded by m_mutex.
    QList<QByteArray> m_chunks;
    // Bytes not yet dealt with, including the chunk that the job is writing right now.
    qint64 m_pending = 0;
    bool m_behind = false;
    bool m_running = false;
    bool m_finishAsked = false;
    bool m_discardAsked = false;
    VelaBodyFile* m_owner;

    // Only the running job touches these.
    const QString m_fileName;
    int m_descriptor = -1;
    bool m_tried = false;
    // True only if this writer made the file, so a discard never removes one that was there
    // before.
    bool m_created = false;
    // Once false it stays false, and later chunks are taken from the queue without being written.
    bool m_stored = true;
    bool m_finished = false;
    bool m_removed = false;
};

// The state is looked at afresh after each step, because calls may add work while the lock is
// released. m_running is cleared under the same lock that found nothing to do, so a later request
// starts a new job and no work is left behind.
void VelaBodyFile::Writer::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (!m_chunks.isEmpty()) {
            const QByteArray chunk = m_chunks.takeFirst();
            lock.unlock();
            m_stored = m_stored && create() && writeAll(chunk);
            lock.relock();
            // discard() may have set the count to 0 while this chunk was being written; with a
            // chunk of 4096 bytes the count would then fall to -4096.
            m_pending = qMax<qint64>(0, m_pending - chunk.size());
            // Falling behind starts above 1048576 bytes and ends at 524288 or fewer, so the signal
            // doesn't flip with every chunk.
            if (m_behind && m_pending <= highWaterBytes / 2) {
                m_behind = false;
                report([](VelaBodyFile* owner) { emit owner->drained(); });
            }
        } else if (m_discardAsked && !m_removed) {
            lock.unlock();
            closeFile();
            if (m_created)
                QFile::remove(m_fileName);
            m_removed = true;
            lock.relock();
        } else if (m_finishAsked && !m_finished && !m_discardAsked) {
            lock.unlock();
            // Creating the file here gives an empty body its empty file. The close comes before
            // m_stored is reported because a failing close clears it.
            m_stored = m_stored && create();
            closeFile();
            m_finished = true;
            lock.relock();
            // The copy travels with the queued call, as m_stored belongs to the job and not to the
            // owner's thread.
            const bool stored = m_stored;
            report([stored](VelaBodyFile* owner) { emit owner->finished(stored); });
        } else {
            m_running = false;
            return;
        }
    }
}

// Creates the file on first use; false when it cannot be made.
bool VelaBodyFile::Writer::create()
{
    // A failed attempt counts too, so it is neither repeated nor logged again for each chunk.
    if (m_tried)
        return m_created;
    m_tried = true;
    // O_EXCL makes the open fail when the name already exists instead of writing into that file.
    m_descriptor = ::open(QFile::encodeName(m_fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    m_created = m_descriptor != -1;
    if (!m_created) {
        const int error = errno;
        qCWarning(velaHttp, "VelaBodyFile: cannot create '%s': %s", qPrintable(m_fileName),
                  qPrintable(qt_error_string(error)));
    }
    return m_created;
}

bool VelaBodyFile::Writer::writeAll(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        // write() may take only part of the bytes, so the loop moves on by what was taken; an
        // interrupted call is repeated.
        const ssize_t written = ::write(m_descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

void VelaBodyFile::Writer::closeFile()
{
    if (m_descriptor != -1 && ::close(m_descriptor) != 0)
        m_stored = false;
    m_descriptor = -1;
}

VelaBodyFile::VelaBodyFile(const QString& fileName, QThreadPool& writers, QObject* parent)
    : QIODevice(parent)
    , m_writer(std::make_shared<Writer>(fileName, this))
    , m_writers(writers)
    , m_fileName(fileName)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

VelaBodyFile::~VelaBodyFile()
{
    // discard() locks the mutex itself, so it has to come before the lock below.
    if (!m_taken)
        discard();
    QMutexLocker lock(&m_writer->m_mutex);
    m_writer->m_owner = nullptr;
}

QString VelaBodyFile::fileName() const
{
    return m_fileName;
}

bool VelaBodyFile::isBehind() const
{
    QMutexLocker lock(&m_writer->m_mutex);
    return m_writer->m_behind;
}

void VelaBodyFile::finish()
{
    QMutexLocker lock(&m_writer->m_mutex);
    m_writer->m_finishAsked = true;
    m_writer->schedule(m_writer, m_writers);
}

QString VelaBodyFile::takeFile()
{
    m_taken = true;
    return m_fileName;
}

void VelaBodyFile::discard()
{
    if (m_taken)
        return;
    QMutexLocker lock(&m_writer->m_mutex);
    if (m_writer->m_discardAsked)
        return;
    m_writer->m_discardAsked = true;
    m_writer->m_pending = 0;
    m_writer->m_chunks.clear();
    m_writer->schedule(m_writer, m_writers);
}

qint64 VelaBodyFile::readData(char* data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

qint64 VelaBodyFile::writeData(const char* data, qint64 size)
{
    QMutexLocker lock(&m_writer->m_mutex);
    if (m_writer->m_finishAsked || m_writer->m_discardAsked)
        return -1;
    // The bytes are copied because the caller's buffer need not outlive this call.
    m_writer->m_chunks.append(QByteArray(data, int(size)));
    m_writer->m_pending += size;
    if (m_writer->m_pending > highWaterBytes)
        m_writer->m_behind = true;
    m_writer->schedule(m_writer, m_writers);
    return size;
}
