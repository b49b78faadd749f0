#pragma once

#include <QPointF>
#include <QVector>

#include <vector>

// The subpaths still to be cut, for choosing the next one as a scan of all of them would: the
// smallest cost from the end of the current one, ties going to the smaller start direction and
// then to the later subpath. Start points are kept in one k-d tree per band of start directions,
// so a choice looks at the few subpaths near the end and passes over the bands whose direction
// makes them dear.
class KAV_SubpathIndex
{
public:
    struct Subpath
    {
        QPointF start;
        double direction;
    };

    // width: the sheet width the travel is measured against.
    KAV_SubpathIndex(const QVector<Subpath>& subpaths, double width);

    // The cheapest subpath left; -1 when none is.
    int cheapest(const QPointF& end, double endAngle) const;
    void remove(int index);

private:
    struct Node
    {
        double left;
        double top;
        double right;
        double bottom;
        int first;
        int last;
        int lower = -1;
        int upper = -1;
        int parent = -1;
        int alive = 0;
    };

    struct Band
    {
        int root = -1;
        double lowest;
        double highest;
    };

    struct Choice
    {
        int index = -1;
        double cost = 0;
        bool before(const Choice& other, const KAV_SubpathIndex& index) const;
    };

    // The travel from end to the subpath's start, in tenths of the width, ten times dearer when
    // the knife must turn more than 30 degrees from endAngle and twice when more than 5.
    static double cost(const QPointF& end, double endAngle, const Subpath& subpath, double width);
    int build(int first, int last, int parent);
    double lowerBound(const Node& node, const QPointF& end, double factor) const;
    static double leastFactor(const Band& band, double endAngle);
    // Whether a comes before b in the order of the scan: smaller direction, then later subpath.
    bool scannedBefore(int a, int b) const;
    void visitLeaf(const Node& node, const QPointF& end, double endAngle, Choice& best, Choice& first) const;

    QVector<Subpath> m_subpaths;
    double m_width;
    bool m_bounded;
    std::vector<int> m_order;
    std::vector<Node> m_nodes;
    std::vector<int> m_leafOf;
    std::vector<bool> m_alive;
    std::vector<Band> m_bands;
};
