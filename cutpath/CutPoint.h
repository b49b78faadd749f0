#pragma once

#include <QPointF>

// One step of the knife in canvas pixels, with what the cutter does there.
struct CutPoint
{
    enum Type {
        Move = 0, // knife state unchanged
        Up = 1, // move with the knife up
        Down = 2, // move with the knife down
        DefaultForce = 3,
        AdjustForce = 4, // reduced force for turning the blade
    };

    QPointF point;
    int type = Move;

    bool operator==(const CutPoint& other) const { return point == other.point && type == other.type; }
};
