#pragma once

#include "VelaRequestAssembler.h"
#include "VelaTiming.h"

#include <QFutureWatcher>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

class QHttpRequestHeader;
class VelaBodyFile;
class VelaWebserver;

// One client connection: assembles its requests, hands API paths to the server's dispatcher and
// answers every other GET or HEAD with one of the page's own files (VelaStaticFiles).
// Requests are handled one after the other in the order they arrived, pipelined ones included;
// while an answer is being made off the main thread the connection reads no further request.
// A body the API wants in a file is written by the server's body writers (VelaBodyFile); the
// connection reads no faster than they write.
class VelaWebsocket : public QTcpSocket
{
    Q_OBJECT

public:
    // How long a client may take: the head from its first byte, a stalled body from its last
    // progress, an idle keep-alive connection; how long a closing connection drains input; and
    // for how long a connection that has just entered its stage is spared when room is made.
    struct Timing
    {
        int headMs = VelaTiming::ms(10000);
        int bodyStallMs = VelaTiming::ms(30000);
        int idleMs = VelaTiming::ms(30000);
        int lingerMs = VelaTiming::ms(2000);
        int youngMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    VelaWebsocket(VelaWebserver* server, qintptr descriptor);
    ~VelaWebsocket() override;

    // How far the connection is from a complete request, in the order in which connections make
    // room when the slots are full: one already gone, a head still coming, one idle between
    // requests, one sending its answer or closing, one whose body is coming. One whose answer is
    // being made never goes.
    enum class Stage { Gone, Head, Idle, Sending, Body, Answering };
    Stage stage() const;
    static const char* stageName(Stage stage);
    // Whether the connection entered its stage less than Timing::youngMs ago: a client that has
    // just connected, or just begun its body, has had no time to show what it is.
    bool isYoung() const;
    // Whether this connection goes before other, both not answering: one gone first, then an old
    // one before a young one; of two young ones the one that entered its stage first; of two old
    // ones the earlier stage, within a stage the one that entered it first, of two bodies the
    // slower.
    bool makesRoomBefore(const VelaWebsocket& other) const;
    // The client's address, also after the connection has closed.
    QHostAddress peer() const;

private slots:
    void error(QAbstractSocket::SocketError socketError);
    void readClient();
    void clientDisconnected();
    void timedOut();
    void answerReady();
    void bodyFileFinished(bool stored);
    void shutdownWhenWritten();

private:
    enum class Wait { None, Idle, Head, Body };

    // What the connection knows of the request being read.
    struct Request
    {
        bool api = false;
        bool headOnly = false;
        bool keepAlive = true;
        // Answered when its head arrived; its body, if any, is not read.
        bool answered = false;
    };

    void handleBufferedRequests();
    bool handleNextStep();
    bool admitRequest();
    bool openBodyFile(const QString& fileName);
    double bodyBytesPerMs(qint64 now) const;
    void continueIfExpected(const QHttpRequestHeader& header);
    void handleRequest();
    void dispatchRequest(const QString& bodyFile, bool bodyStored);
    void answer(const QFuture<QByteArray>& future, bool closeAfter);
    void writeAnswer(QByteArray bytes);
    void serveStatic(const QHttpRequestHeader& header);
    static QByteArray sayingClose(QByteArray response);
    void deliver(const QByteArray& bytes);
    void refuse(int code, const QString& text, bool headKnown, int retryAfterSeconds = 0);
    bool accountBufferedBody();
    void releaseBufferedBody();
    void discardBodyFile();
    void updateTimer(bool progress);
    void armTimer(qint64 ms);
    void closeConnection();

    VelaWebserver* m_server;
    VelaRequestAssembler m_assembler;
    Request m_request;
    // A child; null when the body goes into memory.
    VelaBodyFile* m_bodyFile = nullptr;
    qint64 m_reservedBytes = 0;
    QFutureWatcher<QByteArray> m_watcher;
    bool m_busy = false;
    bool m_closeAfterAnswer = false;
    bool m_closing = false;
    QTimer m_timer;
    Wait m_wait = Wait::None;
    // When the wait in force runs out, and when the timer fires (monotonic milliseconds).
    qint64 m_deadline = 0;
    qint64 m_timerDue = 0;
    // Since when the wait in force has held (monotonic milliseconds), and its place among the
    // waits of all connections, for telling which began first within the same millisecond.
    qint64 m_waitSince;
    quint64 m_waitOrder;
    QTimer m_lingerTimer;
    QHostAddress m_peer;
};
