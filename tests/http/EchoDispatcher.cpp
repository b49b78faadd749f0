/*
 * Answers requests for tests with a complete HTTP/1.1 200 response, head and body in one byte
 * array, and records what came in. dispatch() returns a finished future, except for one path,
 * whose future stays in m_held until releaseHeld() finishes it.
 */
#include "EchoDispatcher.h"

#include "QHttpRequestHeader.h"
#include "QHttpResponseHeader.h"

#include <QIODevice>

bool EchoDispatcher::isRovaPath(const QString& path)
{
    return path.startsWith(QLatin1String("/api/"));
}

QFuture<QByteArray> EchoDispatcher::dispatch(const VelaApiRequest& request)
{
    const QHttpRequestHeader& header = request.header;
    const QByteArray bytes = request.body->readAll();
    requests.append({header.method(), header.path(), bytes});

    // With largeAnswer empty, this path is echoed like the others.
    const QByteArray answer = header.path() == QLatin1String("/api/large") && !largeAnswer.isEmpty()
        ? largeAnswer
        : answerFor(header.method().toUtf8(), header.path().toUtf8(), bytes.size());
    QHttpResponseHeader response(200, QStringLiteral("OK"), 1, 1);
    response.setContentLength(uint(answer.size()));
    response.setContentType(QStringLiteral("text/plain"));
    const QByteArray whole = response.toString().toUtf8() + answer;
    if (header.path() != QLatin1String("/api/wait"))
        return answerNow(whole);
    // The copy in m_held shares its state with the returned future: the result is already stored,
    // and only reportFinished() is still to come.
    QFutureInterface<QByteArray> held;
    held.reportStarted();
    held.reportResult(whole);
    m_held.append(held);
    return held.future();
}

int EchoDispatcher::heldCount() const
{
    return m_held.size();
}

void EchoDispatcher::releaseHeld()
{
    for (QFutureInterface<QByteArray>& held : m_held)
        held.reportFinished();
    m_held.clear();
}

QByteArray EchoDispatcher::answerFor(const QByteArray& method, const QByteArray& path, int bodySize)
{
    return method + ' ' + path + ' ' + QByteArray::number(bodySize);
}
