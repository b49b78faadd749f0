/*
 * Adds up the mask once into a table, after which counting any square takes four lookups whatever
 * its radius.
 */
#include "SimSummedArea.h"

#include <QtGlobal>

SimSummedArea::SimSummedArea(const QVector<char>& mask, int width, int height)
    : m_width(width)
    , m_height(height)
    , m_sums((width + 1) * (height + 1), 0)
{
    for (int y = 0; y < height; ++y) {
        int row = 0;
        for (int x = 0; x < width; ++x) {
            row += mask.at(y * width + x);
            // Entry (x + 1, y + 1) counts the pixels above and left of that corner; row 0 and
            // column 0 stay zero, so squares at the edge need no special case.
            m_sums[(y + 1) * (width + 1) + x + 1] = m_sums.at(y * (width + 1) + x + 1) + row;
        }
    }
}

int SimSummedArea::around(int x, int y, int radius) const
{
    // A default-constructed object has no table and counts nothing.
    if (m_sums.isEmpty())
        return 0;
    const int x0 = qBound(0, x - radius, m_width);
    const int y0 = qBound(0, y - radius, m_height);
    // The far bounds are exclusive: radius 1 about (0, 0) covers 0 to 2, four pixels after
    // clipping.
    const int x1 = qBound(0, x + radius + 1, m_width);
    const int y1 = qBound(0, y + radius + 1, m_height);
    const int w = m_width + 1;
    return m_sums.at(y1 * w + x1) - m_sums.at(y0 * w + x1) - m_sums.at(y1 * w + x0) + m_sums.at(y0 * w + x0);
}
