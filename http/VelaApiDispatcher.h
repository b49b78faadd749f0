#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QHttpRequestHeader;
class QIODevice;

// What the web server needs of the REST API: whether a raw request path belongs to it, and the
// complete answer (status line, header lines, body) to a request on such a path.
class VelaApiDispatcher : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isRovaPath(const QString& path) = 0;
    // body is read-only and positioned at the start of the request body.
    virtual QByteArray dispatch(const QHttpRequestHeader& header, QIODevice* body) = 0;
};
