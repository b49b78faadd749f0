#pragma once

#include "VelaRegistrationTrend.h"

#include <QString>
#include <QVariantMap>

class VelaMetricFamily;

// The registration of each sheet a cutter located: the marks it found, the paper angle, the
// residual of the mark fit and the knife calibration in force. Each one is counted in the metrics
// and kept in a short history; while the residual rises over the last sheets, the cutter's status
// advises to recalibrate it.
class VelaSheetRegistration
{
public:
    // The status key of the advice, and its text; empty while there is nothing to advise.
    static const QString hintKey;
    static const QString hintText;

    VelaSheetRegistration();

    // The record of one sheet, as the order's folder keeps it.
    QVariantMap record(const QString& marks, double angleDegrees, double residualMetres, const QString& knifeOffset,
                       const QString& calibrated);
    QString hint() const;

private:
    VelaMetricFamily& m_angle;
    VelaMetricFamily& m_residual;
    VelaMetricFamily& m_advised;
    VelaRegistrationTrend m_trend;
    // The calibration the trend was seen under: a new one starts it afresh.
    QString m_calibration;
};
