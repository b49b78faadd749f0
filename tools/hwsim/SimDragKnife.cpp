/*
 * Turns holder moves into the strokes of a blade dragged behind. Each move is split into short
 * samples, and each sample shifts holder and blade and adds a point to the last stroke. A pen
 * change opens another stroke, so the list is never empty when a point is added.
 */
#include "SimDragKnife.h"

#include <QLineF>

#include <cmath>

SimDragKnife::SimDragKnife(double trailSteps, double sampleSteps)
    : m_trail(trailSteps)
    , m_sample(sampleSteps > 0 ? sampleSteps : 1)
    , m_blade(-trailSteps, 0)
{
    startStroke();
}

void SimDragKnife::moveTo(const QPointF& target)
{
    const QPointF start = m_holder;
    const double length = QLineF(start, target).length();
    // Rounding up keeps a sample within m_sample: length 2.5 with samples of 1 gives 3 steps. A
    // move of length 0 still takes one.
    const int steps = qMax(1, int(std::ceil(length / m_sample)));
    for (int i = 1; i <= steps; ++i)
        dragTo(start + (target - start) * (double(i) / steps));
}

void SimDragKnife::dragTo(const QPointF& holder)
{
    if (m_down) {
        // The blade is pulled along the line towards the holder and stays at the trail distance.
        const QPointF towards = holder - m_blade;
        const double distance = std::hypot(towards.x(), towards.y());
        // With trail 5, blade at (-5,0) and holder now at (1,0), the distance is 6 and the blade
        // moves to (-4,0). A blade on the holder has no direction to follow and stays.
        if (distance > 1e-9)
            m_blade = holder - towards * (m_trail / distance);
        m_strokes.last().points << m_blade;
    } else {
        m_blade += holder - m_holder;
        m_strokes.last().points << holder;
    }
    m_holder = holder;
}

void SimDragKnife::penDown()
{
    if (m_down)
        return;
    m_down = true;
    startStroke();
}

void SimDragKnife::penUp()
{
    if (!m_down)
        return;
    m_down = false;
    startStroke();
}

void SimDragKnife::startStroke()
{
    Stroke stroke;
    stroke.down = m_down;
    stroke.force = m_force;
    stroke.points << (m_down ? m_blade : m_holder);
    m_strokes << stroke;
}

QVector<SimDragKnife::Stroke> SimDragKnife::strokes() const
{
    QVector<Stroke> strokes;
    for (const Stroke& stroke : m_strokes) {
        if (stroke.points.size() > 1 || stroke.down)
            strokes << stroke;
    }
    return strokes;
}

QVector<SimDragKnife::Stroke> SimDragKnife::takeStrokes()
{
    const QVector<Stroke> taken = strokes();
    m_strokes.clear();
    startStroke();
    return taken;
}
