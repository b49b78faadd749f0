/*
 * Supplies the defaults for dispatchers that override neither hook, an empty admission and an
 * empty refusal, and wraps ready bytes in a finished future.
 */
#include "VelaApiDispatcher.h"

VelaApiAdmission VelaApiDispatcher::admit(const QHttpRequestHeader&, const QHostAddress&)
{
    return VelaApiAdmission();
}

QByteArray VelaApiDispatcher::refusal(const QHttpRequestHeader&, int, int)
{
    return QByteArray();
}

QFuture<QByteArray> VelaApiDispatcher::answerNow(const QByteArray& bytes)
{
    QFutureInterface<QByteArray> answer;
    answer.reportStarted();
    answer.reportResult(bytes);
    answer.reportFinished();
    return answer.future();
}
