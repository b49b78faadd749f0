#pragma once

#include <QIODevice>
#include <QString>

#include <memory>

class QThreadPool;

// A request body on its way into a new file, written by a thread of a pool so that the disk never
// holds up the event loop. write() queues the bytes and takes them all; isBehind() tells when
// more than highWaterBytes wait for the file, and drained() when the writer has caught up again,
// so that the connection stops reading meanwhile. finish() ends the file; finished(stored)
// follows, stored false when the file could not be created or could not take every byte. A file
// not taken by takeFile() after finished(), or discarded, is removed by the writer.
class VelaBodyFile : public QIODevice
{
    Q_OBJECT

public:
    static constexpr qint64 highWaterBytes = qint64(1024) * 1024;

    VelaBodyFile(const QString& fileName, QThreadPool& writers, QObject* parent = nullptr);
    ~VelaBodyFile() override;

    QString fileName() const;
    bool isBehind() const;
    void finish();
    // The file is the caller's from here on; only after finished().
    QString takeFile();
    void discard();

signals:
    void drained();
    void finished(bool stored);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    class Writer;

    std::shared_ptr<Writer> m_writer;
    QThreadPool& m_writers;
    QString m_fileName;
    bool m_taken = false;
};
