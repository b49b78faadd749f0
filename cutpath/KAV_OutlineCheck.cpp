/*
 * Reads an SVG outline token by token and gives a verdict on whether it can be cut. A stack of
 * open elements supplies the transform for each path, whose data is parsed, mapped and added to
 * running totals and one combined outline. The first broken bound ends the reading at once. Only
 * an outline read to its end without an XML error has its knife commands counted, since that needs
 * the whole outline.
 */
#include "KAV_OutlineCheck.h"

#include "KAV_PathDataParser.h"
#include "KAV_StickerCutPath.h"

#include <QPainterPath>
#include <QTransform>
#include <QVector>
#include <QXmlStreamReader>

#include <cmath>

namespace {

using Result = KAV_OutlineCheck::Result;
using Verdict = KAV_OutlineCheck::Verdict;

Result refused(const QString& reason)
{
    return {Verdict::Refused, reason};
}

// An open element, with the transform its children's paths are cut with: the groups' transforms
// count only while the chain of groups above a path is unbroken, as reading the outline counts them.
struct Open
{
    bool group;
    QTransform forChildren;
};

struct Counts
{
    int subpaths = 0;
    int points = 0;
    // The outline as it is read for cutting.
    QPainterPath outline;
};

// Empty when the path adds within the bounds; else why not.
QString countPath(const QXmlStreamAttributes& attributes, const QTransform& transform, Counts& counts)
{
    // Only the exact text "0" skips a path; its data is then neither parsed nor counted.
    if (attributes.value(QLatin1String("stroke-width")) == QLatin1String("0"))
        return QString();
    const QString data = attributes.value(QLatin1String("d")).toString();
    if (data.isEmpty())
        return QString();
    QPainterPath path;
    QString problem;
    if (!KAV_PathDataParser::parsePathData(data, path, &problem))
        return QStringLiteral("a path's data cannot be drawn: %1").arg(problem);
    path = transform.map(path);
    // The test comes after the mapping because a transform can push finite coordinates out of
    // range.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        if (!std::isfinite(element.x) || !std::isfinite(element.y))
            return QStringLiteral("a path's data cannot be drawn: a coordinate is not a finite number");
        if (element.isMoveTo())
            ++counts.subpaths;
    }
    // Control points count too: a move followed by one cubic curve adds 4.
    counts.points += path.elementCount();
    counts.outline.addPath(path);
    if (counts.subpaths > KAV_OutlineCheck::maximumSubpaths)
        return QStringLiteral("it has more than %1 subpaths").arg(KAV_OutlineCheck::maximumSubpaths);
    if (counts.points > KAV_OutlineCheck::maximumPoints)
        return QStringLiteral("it has more than %1 path points").arg(KAV_OutlineCheck::maximumPoints);
    return QString();
}

// A DOCTYPE line as SVG exports write it is harmless; declared entities can expand a small file
// into gigabytes.
bool declaresEntities(const QXmlStreamReader& reader)
{
    return !reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY"));
}

} // namespace

KAV_OutlineCheck::Result KAV_OutlineCheck::check(const QByteArray& data)
{
    if (data.size() > maximumBytes)
        return refused(QStringLiteral("it is larger than %1 bytes").arg(maximumBytes));
    QXmlStreamReader reader(data);
    QVector<Open> open;
    Counts counts;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (declaresEntities(reader))
                return refused(QStringLiteral("its DTD declares entities"));
            break;
        case QXmlStreamReader::StartElement: {
            // Tested before the element is added, so 256 open elements are allowed and the next
            // one nested in them is refused.
            if (open.size() >= maximumDepth)
                return refused(QStringLiteral("its elements nest deeper than %1 levels").arg(maximumDepth));
            // A parent that is not a group resets the transform: a path inside a link inside a
            // group is mapped with the identity.
            const QTransform above =
                open.isEmpty() || !open.constLast().group ? QTransform() : open.constLast().forChildren;
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.name() == QLatin1String("path")) {
                const QString problem = countPath(attributes, above, counts);
                if (!problem.isEmpty())
                    return refused(problem);
            }
            const bool group = reader.name() == QLatin1String("g");
            const QTransform own = group
                ? KAV_StickerCutPath::groupTransform(attributes.value(QLatin1String("transform")).toString())
                : QTransform();
            // The element's own transform applies first, then the one above: with scale 2 inside a
            // shift of 10, x = 1 becomes 2 and then 12.
            open.append({group, own * above});
            break;
        }
        case QXmlStreamReader::EndElement:
            open.removeLast();
            break;
        default:
            break;
        }
    }
    // An XML error also ends the loop, so it is told apart from a normal end here. A bound broken
    // before the faulty spot has already returned Refused.
    if (reader.hasError())
        return {Verdict::Malformed, QStringLiteral("%1 at line %2").arg(reader.errorString()).arg(reader.lineNumber())};
    if (KAV_StickerCutPath(counts.outline).cutCommandCount() > maximumCutCommands)
        return refused(QStringLiteral("it needs more than %1 knife commands").arg(maximumCutCommands));
    return Result();
}
