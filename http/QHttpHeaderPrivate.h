#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Fields of QHttpHeader, owned by it alone.
class QHttpHeaderPrivate
{
public:
    virtual ~QHttpHeaderPrivate() = default;

    QList<QPair<QString, QString>> values;
    bool valid = true;
};
