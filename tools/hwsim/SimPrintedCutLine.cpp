#include "SimPrintedCutLine.h"

#include <algorithm>
#include <cmath>

namespace {

// A dot has at most two red pixels beside it and few red pixels near it; red areas have many.
constexpr int aroundRadius = 1;
constexpr int maxRedAround = 3;
constexpr int nearRadius = 3;
constexpr int maxRedNear = 10;
// Dots lie about three pixels apart along the line.
constexpr double dotSpacingLimit = 4.5;
// Fewer dots in a chain are taken for specks of the picture.
constexpr int shortestChain = 4;
// A hidden part of the line lies this close to pixels of the picture as red as the line.
constexpr int hiddenReach = 5;
constexpr double longestBridge = 64;
// Ends of a bridge must face each other within 60 degrees.
constexpr double facingCosine = 0.5;
constexpr int directionDots = 4;
constexpr double sampleSpacing = 0.25;

// The service draws the line in pure red; the picture's reds are rarely that pure.
bool isLineRed(QRgb pixel)
{
    return qRed(pixel) >= 247 && qGreen(pixel) <= 8 && qBlue(pixel) <= 8;
}

QPointF normalised(const QPointF& v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
}

double dot(const QPointF& a, const QPointF& b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// The cubic from a leaving along da to b arriving against db.
QPointF hermite(const QPointF& a, const QPointF& da, const QPointF& b, const QPointF& db, double t)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    return a * (2 * t3 - 3 * t2 + 1) + da * (t3 - 2 * t2 + t) + b * (-2 * t3 + 3 * t2) + db * (t3 - t2);
}

} // namespace

SimPrintedCutLine::SimPrintedCutLine(const QImage& sheet)
{
    findDots(sheet.convertToFormat(QImage::Format_RGB32));
    linkDots();
    keepChains();
    for (int i = 0; i < m_dots.size(); ++i) {
        m_dotPixels += m_dots.at(i).pixels;
        m_samples.insert(m_dots.at(i).centre);
        for (const int j : m_dots.at(i).neighbours) {
            if (j > i)
                addSegment(m_dots.at(i).centre, m_dots.at(j).centre);
        }
    }
    bridgeHiddenParts();
}

void SimPrintedCutLine::findDots(const QImage& sheet)
{
    const int width = sheet.width();
    const int height = sheet.height();
    QVector<char> lineRed(width * height, 0);
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(sheet.constScanLine(y));
        for (int x = 0; x < width; ++x)
            lineRed[y * width + x] = isLineRed(row[x]) ? 1 : 0;
    }
    const SimSummedArea redSums(lineRed, width, height);
    QVector<char> dotPixel(width * height, 0);
    // What is as red as the line but no dot of it may hide the line.
    QVector<char> areaRed = lineRed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            if (lineRed.at(i) && redSums.around(x, y, aroundRadius) <= maxRedAround
                && redSums.around(x, y, nearRadius) <= maxRedNear) {
                dotPixel[i] = 1;
                areaRed[i] = 0;
            }
        }
    }
    m_areaRed = SimSummedArea(areaRed, width, height);
    collectDots(dotPixel, width, height);
}

// Pixels of one dot touch; each dot is one point at their middle. Pixel (x, y) covers the canvas
// from (x, y) to (x + 1, y + 1), so its middle lies half a pixel on.
void SimPrintedCutLine::collectDots(QVector<char>& dotPixel, int width, int height)
{
    for (int start = 0; start < dotPixel.size(); ++start) {
        if (!dotPixel.at(start))
            continue;
        QVector<int> pending{start};
        dotPixel[start] = 0;
        QPointF sum;
        int count = 0;
        while (!pending.isEmpty()) {
            const int i = pending.takeLast();
            const int x = i % width;
            const int y = i / width;
            sum += QPointF(x, y);
            ++count;
            for (int ny = qMax(0, y - 1); ny <= qMin(height - 1, y + 1); ++ny) {
                for (int nx = qMax(0, x - 1); nx <= qMin(width - 1, x + 1); ++nx) {
                    if (dotPixel.at(ny * width + nx)) {
                        dotPixel[ny * width + nx] = 0;
                        pending << ny * width + nx;
                    }
                }
            }
        }
        m_dots << Dot{sum / count + QPointF(0.5, 0.5), count, {}};
    }
}

void SimPrintedCutLine::linkDots()
{
    SimPointGrid centres;
    for (const Dot& d : qAsConst(m_dots))
        centres.insert(d.centre);
    for (int i = 0; i < m_dots.size(); ++i) {
        for (const int j : centres.within(m_dots.at(i).centre, dotSpacingLimit)) {
            if (j != i)
                m_dots[i].neighbours << j;
        }
    }
}

void SimPrintedCutLine::keepChains()
{
    QVector<int> chain(m_dots.size(), -1);
    QVector<int> chainSize;
    for (int start = 0; start < m_dots.size(); ++start) {
        if (chain.at(start) >= 0)
            continue;
        const int id = chainSize.size();
        int size = 0;
        QVector<int> pending{start};
        chain[start] = id;
        while (!pending.isEmpty()) {
            const int i = pending.takeLast();
            ++size;
            for (const int j : m_dots.at(i).neighbours) {
                if (chain.at(j) < 0) {
                    chain[j] = id;
                    pending << j;
                }
            }
        }
        chainSize << size;
    }
    QVector<int> newIndex(m_dots.size(), -1);
    QVector<Dot> kept;
    for (int i = 0; i < m_dots.size(); ++i) {
        if (chainSize.at(chain.at(i)) >= shortestChain) {
            newIndex[i] = kept.size();
            kept << m_dots.at(i);
        }
    }
    for (Dot& d : kept) {
        for (int& j : d.neighbours)
            j = newIndex.at(j);
    }
    m_dots = kept;
}

bool SimPrintedCutLine::outwardDirection(int end, QPointF& direction) const
{
    int previous = end;
    int current = m_dots.at(end).neighbours.first();
    for (int step = 1; step < directionDots; ++step) {
        const QVector<int>& next = m_dots.at(current).neighbours;
        if (next.size() != 2)
            break;
        const int following = next.at(0) == previous ? next.at(1) : next.at(0);
        previous = current;
        current = following;
    }
    direction = normalised(m_dots.at(end).centre - m_dots.at(current).centre);
    return !direction.isNull();
}

bool SimPrintedCutLine::mayBeHidden(const QPointF& point) const
{
    return m_areaRed.around(int(std::lround(point.x())), int(std::lround(point.y())), hiddenReach) > 0;
}

// Pairs line ends that face each other across red of the picture, nearest first.
void SimPrintedCutLine::bridgeHiddenParts()
{
    QVector<End> ends;
    for (int i = 0; i < m_dots.size(); ++i) {
        End end{m_dots.at(i).centre, QPointF()};
        if (m_dots.at(i).neighbours.size() == 1 && outwardDirection(i, end.direction))
            ends << end;
    }
    struct Candidate
    {
        double length;
        int a;
        int b;
    };
    QVector<Candidate> candidates;
    for (int a = 0; a < ends.size(); ++a) {
        for (int b = a + 1; b < ends.size(); ++b) {
            const QPointF gap = ends.at(b).at - ends.at(a).at;
            const double length = std::hypot(gap.x(), gap.y());
            const QPointF along = normalised(gap);
            if (length <= longestBridge && dot(ends.at(a).direction, along) >= facingCosine
                && dot(ends.at(b).direction, -along) >= facingCosine)
                candidates << Candidate{length, a, b};
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& x, const Candidate& y) { return x.length < y.length; });
    QVector<bool> used(ends.size(), false);
    for (const Candidate& c : qAsConst(candidates)) {
        QVector<QPointF> curve;
        if (used.at(c.a) || used.at(c.b) || !hiddenCurve(ends.at(c.a), ends.at(c.b), c.length, curve))
            continue;
        used[c.a] = used[c.b] = true;
        ++m_bridges;
        for (const QPointF& p : qAsConst(curve))
            m_samples.insert(p);
    }
}

// The curve leaving one end along its direction and arriving at the other against its own; true
// when red of the picture may hide all of it but for the dots' spacing at either end.
bool SimPrintedCutLine::hiddenCurve(const End& from, const End& to, double length, QVector<QPointF>& curve) const
{
    const int steps = int(std::ceil(length * 1.5 / sampleSpacing));
    for (int i = 0; i <= steps; ++i) {
        const QPointF p = hermite(from.at, from.direction * length, to.at, -to.direction * length, double(i) / steps);
        const bool nearEnd = std::hypot(p.x() - from.at.x(), p.y() - from.at.y()) <= dotSpacingLimit
            || std::hypot(p.x() - to.at.x(), p.y() - to.at.y()) <= dotSpacingLimit;
        if (!nearEnd && !mayBeHidden(p))
            return false;
        curve << p;
    }
    return true;
}

void SimPrintedCutLine::addSegment(const QPointF& from, const QPointF& to)
{
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    const int steps = qMax(1, int(std::ceil(length / sampleSpacing)));
    for (int i = 1; i <= steps; ++i)
        m_samples.insert(from + (to - from) * (double(i) / steps));
}

double SimPrintedCutLine::distance(const QPointF& point, double limit) const
{
    return qMin(m_samples.nearest(point, limit), limit);
}
