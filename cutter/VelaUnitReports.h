#pragma once

#include <QString>
#include <QVariantList>

class VelaCutter;

// The lines the Vela unit may send in any state, which every state's line handler hands over
// first: a power failure, sensor information, the records of its event log and scan data. It
// keeps the event log as read from the unit, newest first.
class VelaUnitReports
{
public:
    explicit VelaUnitReports(VelaCutter& cutter);

    // True when the line has been consumed.
    bool handle(const QString& line);
    // Into service mode for reason, which the sheet held is lost with.
    void enterServiceModeFor(const QString& reason);
    QString serviceReason() const;

    QVariantList events() const;
    void clearEvents();

private:
    void handleSensorInfo(const QString& info);
    void handleEventLine(const QString& line, const QString& stateName);
    void handleScanLine(const QString& line);

    VelaCutter& m_cutter;
    QVariantList m_events;
    // Why the unit went into service mode.
    QString m_serviceReason;
};
