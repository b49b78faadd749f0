#pragma once

#include "VelaApiDispatcher.h"

#include <QFutureInterface>
#include <QList>

// Claims every path below "/api/" and answers with the method, the path and the body size;
// remembers each request it was given. The answer to "/api/wait" waits until releaseHeld().
class EchoDispatcher : public VelaApiDispatcher
{
    Q_OBJECT

public:
    struct Request
    {
        QString method;
        QString path;
        QByteArray body;
    };

    using VelaApiDispatcher::VelaApiDispatcher;

    bool isRovaPath(const QString& path) override;
    QFuture<QByteArray> dispatch(const VelaApiRequest& request) override;

    // The answer body for a request: "METHOD path SIZE".
    static QByteArray answerFor(const QByteArray& method, const QByteArray& path, int bodySize);
    int heldCount() const;
    void releaseHeld();

    QList<Request> requests;
    // Not empty: the body of the answer to "/api/large".
    QByteArray largeAnswer;

private:
    QList<QFutureInterface<QByteArray>> m_held;
};
