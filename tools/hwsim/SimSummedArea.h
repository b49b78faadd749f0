#pragma once

#include <QVector>

// Counts of set pixels of a mask over squares, from one table of sums.
class SimSummedArea
{
public:
    SimSummedArea() = default;
    // mask holds width * height values of 0 or 1, row by row.
    SimSummedArea(const QVector<char>& mask, int width, int height);

    // Set pixels in the square of the given radius about (x, y), clipped to the mask.
    int around(int x, int y, int radius) const;

private:
    int m_width = 0;
    int m_height = 0;
    QVector<int> m_sums;
};
