#pragma once

#include <QString>
#include <QVariantList>

// Whether an order can be executed from its folder: every file it names is there and readable,
// every outline it names as a cut mode is there or among the templates, and no entry asks for
// more copies than the setting maxQuantity allows. Pure, safe on any
// thread.
class VelaOrderCheck
{
public:
    // Empty when the order is fine; otherwise what is wrong with it, for the client.
    static QString problem(const QVariantList& order, const QString& folder);
    // Empty when qty is a whole number from 1 to maximum.
    static QString quantityProblem(const QVariant& qty, int maximum);

private:
    static QString entryProblem(const QVariantMap& entry, const QString& folder);
};
