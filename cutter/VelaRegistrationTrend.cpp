/*
 * Keeps the residuals of the last eight sheets and compares the median of the older four with that
 * of the newer four. Once a ninth value arrives add() drops the oldest. rising() stays false until
 * the window is full, so after clear() eight more sheets are needed.
 */
#include "VelaRegistrationTrend.h"

#include <algorithm>

namespace {

// The median of the residuals from first to last: one crooked sheet does not move it.
double median(QVector<double>::const_iterator first, QVector<double>::const_iterator last)
{
    QVector<double> sorted(first, last);
    std::sort(sorted.begin(), sorted.end());
    const int size = sorted.size();
    return size % 2 ? sorted.at(size / 2) : (sorted.at(size / 2 - 1) + sorted.at(size / 2)) / 2;
}

} // namespace

void VelaRegistrationTrend::add(double residualMetres)
{
    m_residuals.append(residualMetres);
    if (m_residuals.size() > window)
        m_residuals.removeFirst();
}

void VelaRegistrationTrend::clear()
{
    m_residuals.clear();
}

bool VelaRegistrationTrend::rising() const
{
    if (m_residuals.size() < window)
        return false;
    const auto middle = m_residuals.cbegin() + window / 2;
    const double older = median(m_residuals.cbegin(), middle);
    const double newer = median(middle, m_residuals.cend());
    // Medians of 60 and 120 micrometres pass both tests; 20 and 90 fail the floor, 110 and 150 the
    // rise.
    return newer > floorMetres && newer - older > riseMetres;
}
