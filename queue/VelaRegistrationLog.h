#pragma once

#include <QString>
#include <QVariantMap>

class VelaSheetLedger;

// The registration of every sheet printed for an order, kept beside its progress file: one JSON
// object per line, appended as the cutter finds each sheet's marks, so that a cutter that drifts
// shows in the orders it cut.
class VelaRegistrationLog
{
public:
    static const QString fileName;

    // False (and logged) when the line cannot be written.
    static bool append(const QString& folder, const QVariantMap& record);
    // The record of the ledger's sheet, with its copy (from 1) and the sheets printed for that
    // copy, into its order's folder; nothing for a sheet the ledger does not hold. Any thread.
    static void keep(const VelaSheetLedger& ledger, int sheet, const QVariantMap& record);
};
