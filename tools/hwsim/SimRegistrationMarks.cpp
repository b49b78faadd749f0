/*
 * Locates the marks by following single rows and columns of pixels until they meet a dark run. The
 * corner bars come first, then the white field they enclose, and the corner's position decides
 * where the top bars are looked for. The corner results are stored before the top bars are
 * checked, so the getters describe a complete find only after it returned true.
 */
#include "SimRegistrationMarks.h"

namespace {

constexpr int darkBelow = 96;
constexpr int whiteAbove = 200;
constexpr int longestBar = 24;

// Inclusive pixel bounds along the scanned axis, -1 while nothing is found. A run from 10 to 13 is
// 4 pixels thick with its middle at 11.5.
struct Run
{
    int first = -1;
    int last = -1;
    bool found() const { return first >= 0; }
    double middle() const { return (first + last) / 2.0; }
};

bool isDark(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < darkBelow;
}

// The first dark run along a row (step in x) or a column, starting on white.
Run darkRun(const QImage& image, int x, int y, int dx, int dy, int length)
{
    Run run;
    for (int i = 0; i < length; ++i, x += dx, y += dy) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            break;
        const bool dark = isDark(image, x, y);
        if (dark && !run.found()) {
            run.first = dx ? x : y;
        } else if (!dark && run.found()) {
            break;
        }
        if (dark)
            run.last = dx ? x : y;
    }
    // A scan towards smaller coordinates meets the far end first; swapping keeps first <= last,
    // which the thickness sums rely on.
    if (run.found() && run.first > run.last)
        std::swap(run.first, run.last);
    return run;
}

// Samples every third pixel and tolerates specks: a field of 38 by 22 gives 12 * 7 = 84 samples,
// of which 80 must be white. A field too small for one sample fails.
bool isWhiteField(const QImage& image, int right, int bottom)
{
    int white = 0;
    int total = 0;
    for (int y = 2; y < bottom; y += 3) {
        for (int x = 2; x < right; x += 3) {
            ++total;
            if (qGray(image.pixel(x, y)) > whiteAbove)
                ++white;
        }
    }
    return total > 0 && white * 100 >= total * 95;
}

bool plausibleBar(const Run& run)
{
    return run.found() && run.last - run.first + 1 <= longestBar;
}

} // namespace

bool SimRegistrationMarks::find(const QImage& sheet)
{
    if (sheet.width() < 800 || sheet.height() < 400)
        return false;
    const Run vertical = darkRun(sheet, 20, 35, 1, 0, 400);
    const Run horizontal = darkRun(sheet, 40, 20, 0, 1, 200);
    // The least positions keep the corner bars clear of where the scans start and leave a field
    // large enough to sample.
    if (!plausibleBar(vertical) || !plausibleBar(horizontal) || vertical.first < 40 || horizontal.first < 24)
        return false;
    if (!isWhiteField(sheet, vertical.first - 2, horizontal.first - 2))
        return false;
    m_cornerEdge = QPointF(vertical.first, horizontal.first);
    m_cornerBarWidths = QPointF(vertical.last - vertical.first + 1, horizontal.last - horizontal.first + 1);

    const int leftColumn = vertical.last + 40;
    // Stops short of the corner's horizontal bar, so that bar cannot be taken for the top one.
    const Run left = darkRun(sheet, leftColumn, 0, 0, 1, horizontal.first - 4);
    if (!plausibleBar(left))
        return false;
    const int barRow = int(left.middle());
    // Runs inwards from the right edge along the left bar's row, so it measures the right bar's
    // length, not its thickness. That is why longestBar does not apply and at least 21 pixels are
    // required instead.
    const Run rightExtent = darkRun(sheet, sheet.width() - 1, barRow, -1, 0, sheet.width() / 2);
    if (!rightExtent.found() || rightExtent.last - rightExtent.first < 20)
        return false;
    const int rightColumn = int(rightExtent.middle());
    const Run right = darkRun(sheet, rightColumn, 0, 0, 1, horizontal.first - 4);
    if (!plausibleBar(right))
        return false;
    // The left bar's x is simply the scanned column; only its y is measured.
    m_leftBar = QPointF(leftColumn, left.middle());
    m_rightBar = QPointF(rightColumn, right.middle());
    return true;
}
