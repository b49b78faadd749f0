#pragma once

#include "QHttpHeaderPrivate.h"

// Fields of QHttpRequestHeader: the request line.
class QHttpRequestHeaderPrivate : public QHttpHeaderPrivate
{
public:
    ~QHttpRequestHeaderPrivate() override = default;

    QString method;
    QString path;
    int majorVersion = 0;
    int minorVersion = 0;
};
