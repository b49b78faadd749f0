/*
 * Builds the test input in two ways: pictures painted with QPainter into ARGB32 images, and SVG
 * text put together from path elements. The SVG builders collect path data, wrap it with
 * pathElement and hand the result to svgDocument, whose view box fixes the units the coordinates
 * count in. Scattered content draws its numbers from a Dice local to the call, so calls share no
 * state, and adding or moving a draw changes what is drawn after it.
 */
#include "CutpathTestPictures.h"

#include <QPainter>

#include <random>

namespace CutpathTestPictures {

namespace {

    // minstd_rand is fully specified by the C++ standard, so the pictures do not change with Qt's
    // own generators.
    class Dice
    {
    public:
        explicit Dice(quint32 seed)
            : m_engine(seed)
        {
        }

        // Takes the remainder, so results run from 0 to bound - 1; bound must be above zero, as a
        // remainder by zero is undefined.
        int below(int bound) { return int(m_engine() % quint32(bound)); }

    private:
        std::minstd_rand m_engine;
    };

    QByteArray svgDocument(const QByteArray& paths)
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"25.6111in\" height=\"14.9306in\" "
               "viewBox=\"0 0 1844 1240\"><title>Test</title>"
            + paths + "</svg>";
    }

    QByteArray pathElement(const QString& data)
    {
        return "<path stroke-width=\"1\" d=\"" + data.toLatin1() + "\"/>";
    }

} // namespace

QImage disc(const QColor& background, const QColor& motif)
{
    QImage image(600, 400, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(motif);
    painter.drawEllipse(QPointF(300, 200), 150, 150);
    return image;
}

QImage blobs(int count, quint32 seed, const QColor& background)
{
    QImage image(1744, 1140, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    Dice dice(seed);
    for (int i = 0; i < count; ++i) {
        // Corners stop at 1699 and 1099 and sides run from 8 to 47, so a box at the far right can
        // reach 1746 and is clipped by the 1744 wide image.
        const QRect box(dice.below(1700), dice.below(1100), 8 + dice.below(40), 8 + dice.below(40));
        painter.setBrush(QColor(dice.below(200), dice.below(200), dice.below(200)));
        if (dice.below(2) == 0)
            painter.drawEllipse(box);
        else
            painter.drawRect(box);
    }
    return image;
}

QByteArray squareGridSvg(int columns, int rows)
{
    QByteArray paths;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            paths += pathElement(QString("M%1,%2 l40,0 l0,40 l-40,0 Z").arg(60 + column * 100).arg(60 + row * 100));
    }
    return svgDocument(paths);
}

QByteArray circleGridSvg(int columns, int rows)
{
    QByteArray paths;
    for (int row = 0; row < rows; ++row) {
        // Two half arcs per circle, since SVG draws nothing for an arc that ends where it starts.
        // The start is the leftmost point, the centre 25 to its right.
        for (int column = 0; column < columns; ++column)
            paths += pathElement(
                QString("M%1,%2 a25,25 0 1,0 50,0 a25,25 0 1,0 -50,0").arg(60 + column * 90).arg(90 + row * 90));
    }
    return svgDocument(paths);
}

QByteArray strokesSvg(int count, quint32 seed)
{
    // Eight directions, three lengths and corners of 30 degrees and more: every step of the
    // ordering's direction factor is met, and many starts lie equally far apart.
    static const int steps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    Dice dice(seed);
    QString data;
    for (int i = 0; i < count; ++i) {
        int x = 100 + 50 * dice.below(33);
        int y = 100 + 50 * dice.below(21);
        data += QString("M%1,%2").arg(x).arg(y);
        const int segments = 1 + dice.below(3);
        int direction = dice.below(8);
        for (int s = 0; s < segments; ++s) {
            const int length = 10 * (1 + dice.below(3));
            x += steps[direction][0] * length;
            y += steps[direction][1] * length;
            data += QString(" L%1,%2").arg(x).arg(y);
            // Turns by 45, 90 or 135 degrees: never 0, which would carry on straight, nor 180,
            // which would double back over the last segment.
            direction = (direction + 1 + dice.below(3)) % 8;
        }
        data += ' ';
    }
    return svgDocument(pathElement(data.trimmed()));
}

} // namespace CutpathTestPictures
