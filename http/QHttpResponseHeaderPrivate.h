#pragma once

#include "QHttpHeaderPrivate.h"

// Fields of QHttpResponseHeader: the status line.
class QHttpResponseHeaderPrivate : public QHttpHeaderPrivate
{
public:
    ~QHttpResponseHeaderPrivate() override = default;

    int statusCode = 0;
    QString reasonPhrase;
    int majorVersion = 1;
    int minorVersion = 1;
};
