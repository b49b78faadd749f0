#pragma once

#include <QVector>

// Whether the residual of the mark fit is rising over the last sheets: the median of the newer half
// of the window lies clearly above the median of the older half, and above what is still good
// registration. One crooked sheet does not raise it; a cutter drifting off does.
class VelaRegistrationTrend
{
public:
    static constexpr int window = 8;
    // Residuals below this are good registration, rising or not.
    static constexpr double floorMetres = 100e-6;
    // How much the newer half's median must lie above the older half's.
    static constexpr double riseMetres = 50e-6;

    void add(double residualMetres);
    void clear();
    bool rising() const;

private:
    QVector<double> m_residuals;
};
