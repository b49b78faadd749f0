#include "VelaRequestAssembler.h"

#include "VelaHttpLimits.h"
#include "VelaHttpLog.h"

#include <QDebug>

#include <algorithm>

namespace {

const QByteArray headTerminator = QByteArrayLiteral("\r\n\r\n");

} // namespace

VelaRequestAssembler::VelaRequestAssembler()
    : m_header(std::make_unique<QHttpRequestHeader>())
{
}

VelaRequestAssembler::~VelaRequestAssembler() = default;

void VelaRequestAssembler::append(const QByteArray& bytes)
{
    m_buffer.append(bytes);
}

VelaRequestAssembler::Result VelaRequestAssembler::next()
{
    if (m_buffer.isEmpty())
        return Result::NeedMore;

    const int terminator = m_buffer.indexOf(headTerminator);
    if (terminator < 0) {
        // Without the terminator so far, the head ends after the buffered bytes at the earliest.
        if (m_buffer.size() >= VelaHttpLimits::maxHeadBytes)
            return Result::HeadTooLarge;
        qCDebug(velaHttp, "Header incomplete: %s", m_buffer.toHex().constData());
        return Result::NeedMore;
    }
    const int headLength = terminator + headTerminator.size();
    if (headLength > VelaHttpLimits::maxHeadBytes)
        return Result::HeadTooLarge;

    auto header = std::make_unique<QHttpRequestHeader>(
        QString::fromUtf8(m_buffer.constData(), headLength));
    const bool chunked = header->value(QStringLiteral("Transfer-Encoding")) == QLatin1String("chunked");
    if (chunked)
        qCCritical(velaHttp, "Chunked-Encoding not implemented yet!");

    const qint64 contentLength = announcedBodyLength(*header);
    if (contentLength > VelaHttpLimits::maxBodyBytes)
        return Result::BodyTooLarge;
    const qint64 received = m_buffer.size() - headLength;
    if (contentLength > received) {
        qCDebug(velaHttp, "Need more body data... %d/%d", int(received), int(contentLength));
        return Result::NeedMore;
    }

    const qint64 bodyLength = (chunked && contentLength == 0) ? received : contentLength;
    m_body = m_buffer.mid(headLength, int(bodyLength));
    m_buffer.remove(0, headLength + int(bodyLength));
    m_header = std::move(header);
    return Result::Complete;
}

bool VelaRequestAssembler::isEmpty() const
{
    return m_buffer.isEmpty();
}

void VelaRequestAssembler::clear()
{
    m_buffer.clear();
}

const QHttpRequestHeader& VelaRequestAssembler::header() const
{
    return *m_header;
}

QByteArray VelaRequestAssembler::body() const
{
    return m_body;
}

// A value of only digits too large for any counter still announces a body too large to accept;
// anything else that is not a number announces none.
qint64 VelaRequestAssembler::announcedBodyLength(const QHttpRequestHeader& header)
{
    const QString text = header.value(QStringLiteral("content-length"));
    bool ok = false;
    const qulonglong length = text.toULongLong(&ok, 10);
    if (ok)
        return qint64(qMin<qulonglong>(length, qulonglong(VelaHttpLimits::maxBodyBytes) + 1));
    const bool onlyDigits = !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= '0' && c <= '9'; });
    return onlyDigits ? VelaHttpLimits::maxBodyBytes + 1 : 0;
}
