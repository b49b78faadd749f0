#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// How one sheet's cut path becomes knife commands; lengths are canvas pixels.
struct CutpathSettings
{
    // Margin strip where the knife is turned before it enters the material.
    QRectF adjustArea{0, 0, 100, 50};
    QRectF fullArea{0, 0, 1844, 1100};
    QPointF offset{0, 0};
    // Cutter units per canvas pixel.
    QSizeF scale{3.3666666666666667, 3.3766666666666665};
    double rotateAngle = 0;
    // How far the blade trails the tool holder.
    double knifeLen = 2.8;
    QString defaultForce;
    QString adjustForce;
    // Degrees of direction change that make a corner.
    double edgeThreshold = 45;
    double stepLen = 9;
    bool straightenLines = true;
};
