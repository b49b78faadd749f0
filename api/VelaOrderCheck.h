#pragma once

#include <QString>
#include <QVariantList>

// Whether an order can be executed from its folder: every file it names is there and readable,
// and every outline it names as a cut mode is there or among the templates. Pure, safe on any
// thread.
class VelaOrderCheck
{
public:
    // Empty when the order is fine; otherwise what is wrong with it, for the client.
    static QString problem(const QVariantList& order, const QString& folder);

private:
    static QString entryProblem(const QVariantMap& entry, const QString& folder);
};
