#pragma once

#include <QString>
#include <QVariantMap>

// The registration of every sheet printed for an order, kept beside its progress file: one JSON
// object per line, appended as the cutter finds each sheet's marks, so that a cutter that drifts
// shows in the orders it cut.
class VelaRegistrationLog
{
public:
    static const QString fileName;

    // False (and logged) when the line cannot be written.
    static bool append(const QString& folder, const QVariantMap& record);
};
