#pragma once

#include <QPointF>
#include <QVector>

// The cutter's drag knife: the holder goes where the commands say, the blade trails it at a fixed
// distance and swivels towards it, so the cut follows the blade, not the holder. Positions are in
// knife steps.
class SimDragKnife
{
public:
    struct Stroke
    {
        bool down = false;
        int force = 0;
        QVector<QPointF> points; // blade positions while down, holder positions while up
    };

    explicit SimDragKnife(double trailSteps = 0, double sampleSteps = 1);

    void moveTo(const QPointF& target);
    void penDown();
    void penUp();
    void setForce(int force) { m_force = force; }

    bool isDown() const { return m_down; }
    QPointF holder() const { return m_holder; }
    QPointF blade() const { return m_blade; }

    // Everything since the last takeStrokes, in order; the knife keeps its position.
    QVector<Stroke> strokes() const;
    QVector<Stroke> takeStrokes();

private:
    void startStroke();
    void dragTo(const QPointF& holder);

    double m_trail;
    double m_sample;
    QPointF m_holder;
    QPointF m_blade;
    bool m_down = false;
    int m_force = 0;
    QVector<Stroke> m_strokes;
};
