#pragma once

#include "QHttpRequestHeader.h"

#include <QByteArray>

#include <memory>

class QIODevice;

// Cuts the bytes received on one connection into requests, framed as nginx frames them: a body is
// exactly Content-Length bytes or a decoded chunked body, and whatever follows it is the start of
// the next request. Lengths that disagree, a length together with Transfer-Encoding, and any
// transfer coding other than chunked make the framing unknowable: the connection must close.
// Pure: bytes go in, requests come out; a body may be streamed into a device instead of memory.
class VelaRequestAssembler
{
public:
    enum class Result {
        NeedMore, // no complete head or body buffered (yet)
        HeadComplete, // header() holds the next request's head; call next() again for its body
        Complete, // header() and body() hold the next request
        HeadTooLarge, // the head exceeds VelaHttpLimits::maxHeadBytes
        BodyTooLarge, // the (announced or decoded) body exceeds VelaHttpLimits::maxBodyBytes
        BadFraming, // the body's extent cannot be known: answer 400 and close
        BadHead, // the head holds a NUL or another control byte: answer 400 and close
    };

    VelaRequestAssembler();
    ~VelaRequestAssembler();

    void append(const QByteArray& bytes);
    Result next();

    // Between HeadComplete and Complete: the body goes into device (open for writing) instead of
    // memory. A device that refuses bytes gets no further ones; bodyStored() tells.
    void setBodyDevice(QIODevice* device);
    bool bodyStored() const;

    // After HeadComplete: whether body bytes follow the head, and how many (-1: chunked, unknown).
    bool expectsBody() const;
    qint64 announcedBodyLength() const;
    // Body bytes taken so far for the request being read.
    qint64 bodyBytesReceived() const;

    // Whether no byte of an unfinished request is buffered.
    bool isEmpty() const;
    bool isReadingBody() const;
    void clear();

    // The request of the last HeadComplete or Complete.
    const QHttpRequestHeader& header() const;
    QByteArray body() const;

private:
    Q_DISABLE_COPY(VelaRequestAssembler)

    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };

    Result readHead();
    Result readBody();
    Result readChunked();
    Result frame();
    void takeBody(int count);
    Result completeRequest();

    QByteArray m_buffer;
    Phase m_phase = Phase::Head;
    bool m_headLogged = false;
    std::unique_ptr<QHttpRequestHeader> m_header;
    // The bytes m_header was read from.
    QByteArray m_lastHead;
    QByteArray m_body;
    QIODevice* m_bodyDevice = nullptr;
    bool m_bodyStored = true;
    qint64 m_announced = 0;
    qint64 m_received = 0;
    qint64 m_chunkLeft = 0;
    int m_trailerBytes = 0;
};
