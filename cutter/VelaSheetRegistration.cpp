/*
 * Takes the measurements of one sheet at a time and passes them to the metrics and to the trend.
 * record() updates two histograms, sets the gauge from the trend and returns the sheet's data as a
 * map. hint() reads the same trend, so the advice text and the gauge agree after each record().
 */
#include "VelaSheetRegistration.h"

#include "VelaMetricsRegistry.h"

#include <QDateTime>
#include <QtMath>

#include <cmath>

const QString VelaSheetRegistration::hintKey = QStringLiteral("cutterRegistrationHint");
const QString VelaSheetRegistration::hintText = QStringLiteral("recalibrate the cutter");

VelaSheetRegistration::VelaSheetRegistration()
    : m_angle(VelaMetricsRegistry::instance().histogram(
        "vela_sheet_paper_angle_radians", "How far each sheet lay turned in the cutter, as the marks showed.",
        {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02, 0.05}))
    , m_residual(VelaMetricsRegistry::instance().histogram(
          "vela_sheet_mark_fit_residual_meters",
          "How far the marks found on each sheet lay off the printed layout once its position and angle are "
          "accounted for.",
          {25e-6, 50e-6, 100e-6, 200e-6, 300e-6, 500e-6, 1e-3, 2e-3}))
    , m_advised(VelaMetricsRegistry::instance().gauge("vela_cutter_recalibration_advised",
                                                      "1 while the mark-fit residual rises over the last sheets."))
{
}

QVariantMap VelaSheetRegistration::record(const QString& marks, double angleDegrees, double residualMetres,
                                          const QString& knifeOffset, const QString& calibrated)
{
    const QString calibration = knifeOffset + QLatin1Char('@') + calibrated;
    // A change of either the offset or the calibration time clears the trend, so residuals from
    // two calibrations are never compared. This comes before add(), which makes the current sheet
    // the first of the new window.
    if (calibration != m_calibration) {
        m_trend.clear();
        m_calibration = calibration;
    }
    m_trend.add(residualMetres);
    // The histogram takes the size of the turn without its direction: -0.5 degrees is observed as
    // about 0.0087 radians. The returned map keeps the signed degrees.
    m_angle.observe(std::fabs(qDegreesToRadians(angleDegrees)));
    m_residual.observe(residualMetres);
    m_advised.set(m_trend.rising() ? 1 : 0);
    return {{"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {"marks", marks},
            {"angleDegrees", angleDegrees},
            {"residualMeters", residualMetres},
            {"knifeOffset", knifeOffset},
            {"calibrated", calibrated}};
}

QString VelaSheetRegistration::hint() const
{
    return m_trend.rising() ? hintText : QString();
}
