#pragma once

#include <QByteArray>
#include <QFuture>
#include <QFutureInterface>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QHttpRequestHeader;
class QIODevice;

// One request on an API path, as the web server hands it over.
struct VelaApiRequest
{
    const QHttpRequestHeader& header;
    // Read-only and positioned at the start of the body (decoded, when it came chunked); empty
    // when the body went into bodyFile.
    QIODevice* body;
    QHostAddress peer;
    // The file the body was streamed into, when admit() asked for one; bodyStored is false when
    // that file could not take all of it (the disk is full).
    QString bodyFile;
    bool bodyStored = true;
};

// What the web server does with a request once its head is complete, before its body is read.
struct VelaApiAdmission
{
    // Not empty: the complete answer, given at once; the body is never read.
    QByteArray refusal;
    // Not empty: the body is streamed into this new file instead of memory.
    QString bodyFile;
};

// What the web server needs of the REST API: whether a raw request path belongs to it, what to do
// with a request whose head has arrived, and the complete answer (status line, header lines,
// body) to the whole request. Answers may come later, from work done off the main thread: the
// server keeps the answers of one connection in the order of its requests.
class VelaApiDispatcher : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isRovaPath(const QString& path) = 0;
    // By default the body is read into memory.
    virtual VelaApiAdmission admit(const QHttpRequestHeader& header, const QHostAddress& peer);
    // The future finishes in this object's thread.
    virtual QFuture<QByteArray> dispatch(const VelaApiRequest& request) = 0;
    // The server's own refusal of a request on an API path (400 framing, 408, 413, 503 with
    // retryAfterSeconds > 0) in the API's format; empty: the server answers with its error page.
    virtual QByteArray refusal(const QHttpRequestHeader& header, int httpStatus, int retryAfterSeconds);

    // An answer that is ready now.
    static QFuture<QByteArray> answerNow(const QByteArray& bytes);
};
