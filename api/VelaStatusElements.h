#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Picks the entries of the merged device status that a status request asks for.
class VelaStatusElements
{
public:
    // The elements "basic" stands for, in the order they are listed.
    static const QStringList& basicElements();

    // elements is a comma-separated list of keys; "basic" (also for an empty list) adds the basic
    // elements once, "all" answers the whole status. Keys without a value are left out.
    static QVariantMap select(const QVariantMap& status, const QString& elements);
    // Whether elements asks for the whole status.
    static bool asksForAll(const QString& elements);

private:
    static QStringList requestedKeys(const QString& elements);
};
