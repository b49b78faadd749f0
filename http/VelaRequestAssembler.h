#pragma once

#include "QHttpRequestHeader.h"

#include <QByteArray>

#include <memory>

// Cuts the bytes received on one connection into requests. A body is exactly Content-Length
// bytes; whatever follows it is the start of the next request on the connection. A chunked body
// is not decoded: without a Content-Length it is everything received with its head.
class VelaRequestAssembler
{
public:
    enum class Result {
        NeedMore,        // no complete request buffered (yet)
        Complete,        // header() and body() hold the next request
        HeadTooLarge,    // the head exceeds VelaHttpLimits::maxHeadBytes
        BodyTooLarge,    // the announced body exceeds VelaHttpLimits::maxBodyBytes
    };

    VelaRequestAssembler();
    ~VelaRequestAssembler();

    void append(const QByteArray& bytes);
    // Takes the next complete request out of the buffer.
    Result next();
    // Whether bytes of a request not yet complete are buffered.
    bool isEmpty() const;
    void clear();

    // The request taken by the last next() that returned Complete.
    const QHttpRequestHeader& header() const;
    QByteArray body() const;

private:
    Q_DISABLE_COPY(VelaRequestAssembler)

    static qint64 announcedBodyLength(const QHttpRequestHeader& header);

    QByteArray m_buffer;
    std::unique_ptr<QHttpRequestHeader> m_header;
    QByteArray m_body;
};
