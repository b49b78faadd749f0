/*
 * Gathers a cut outline in one painter path, from SVG data or by tracing a picture, and turns it
 * into knife commands. SVG data is checked, parsed and mapped through the transforms of its
 * groups; a picture becomes a one-bit mask that is vectorized. Both ways add to what is already
 * there, so an outline can be built from several sources. For cutting, a copy clipped to the sheet
 * goes to the optimizer, which first counts its commands and works them out only when the count is
 * within the limit.
 */
#include "KAV_StickerCutPath.h"

#include "CutpathSettings.h"
#include "KAV_CutpathOptimizer.h"
#include "KAV_ImageFilters.h"
#include "KAV_OutlineCheck.h"
#include "KAV_PathDataParser.h"
#include "KAV_SheetClip.h"
#include "KAV_Vectorizer.h"
#include "VelaCutpathLog.h"
#include "VelaSheetImage.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QRegularExpression>
#include <QTransform>

namespace {

// appendPNG places the file with this margin, and appendPicture takes over an already placed
// picture only when its margin is the same, so both trace the same placement.
const QSize traceMargin(50, 50);

// The blur spreads the shape by the cut increase; the two tone steps then turn every pixel
// whose channels stayed at 238 or more into pure white.
QImage widened(const QImage& image, int cutIncrease)
{
    // The callers look for exactly 0xFFFFFFFF, so a background that the blur left slightly off
    // white has to be pushed back to pure white, or it would count as shape.
    QImage work = KAV_ImageFilters::blurImage(image, cutIncrease, false, true);
    work = KAV_ImageFilters::changeBrightness(work, -10);
    return KAV_ImageFilters::changeContrast(work, 150);
}

QImage traceMask(const QImage& image, const QString& cutMode, int cutIncrease)
{
    // "white" and "outline" are widened at any cutIncrease, and RGB32 makes each pixel opaque so
    // that it can equal 0xFFFFFFFF. Any other mode goes by the alpha channel, and a cutIncrease
    // below 1 then keeps that mask unblurred.
    if (cutMode == QLatin1String("white") || cutMode == QLatin1String("outline")) {
        const QImage work = widened(image.convertToFormat(QImage::Format_RGB32), cutIncrease);
        if (cutMode == QLatin1String("white"))
            return work.createMaskFromColor(0xFFFFFFFF, Qt::MaskInColor);
        return KAV_ImageFilters::heuristicMask(work);
    }
    QImage mask = image.createAlphaMask();
    if (cutIncrease >= 1)
        mask = widened(mask.convertToFormat(QImage::Format_RGB32), cutIncrease)
                   .createMaskFromColor(0xFFFFFFFF, Qt::MaskInColor);
    return mask;
}

double numberOrZero(const QString& text)
{
    return text.toDouble();
}

// The geometry of the cut; the forces and the scale only name what the commands carry.
CutpathSettings cutSettings(const QSizeF& scale, const QString& defaultForce, const QString& adjustForce,
                            double rotateAngle)
{
    // getCutCommands and cutCommandCount both take their settings from here, so the count is made
    // with the same knife length, step length and edge threshold as the commands.
    CutpathSettings settings;
    settings.adjustArea = QRectF(100, -23, 1600, 24);
    settings.offset = QPointF(0, 0);
    settings.scale = scale;
    settings.rotateAngle = rotateAngle;
    settings.knifeLen = 2.8;
    settings.defaultForce = defaultForce;
    settings.adjustForce = adjustForce;
    settings.edgeThreshold = 45;
    settings.stepLen = 10;
    settings.straightenLines = false;
    return settings;
}

} // namespace

KAV_StickerCutPath::KAV_StickerCutPath(const QPainterPath& path)
    : m_path(path)
{
}

KAV_StickerCutPath::KAV_StickerCutPath(const QString& cutFile, const QString& cutMode, int cutIncrease,
                                       const QSize& canvasSize)
{
    // The ending is compared in lower case, so ".SVG" counts too. The result of the append is not
    // kept; after a failure the outline is simply empty.
    if (cutFile.toLower().endsWith(QLatin1String(".svg")))
        appendSVG(cutFile);
    else
        appendPNG(cutFile, cutMode, cutIncrease, canvasSize);
}

KAV_StickerCutPath::KAV_StickerCutPath(const QString& cutFile, const QString& cutMode, int cutIncrease,
                                       const VelaPlacedPicture& picture)
{
    if (cutFile.toLower().endsWith(QLatin1String(".svg")))
        appendSVG(cutFile);
    else if (cutFile == picture.fileName)
        appendPicture(picture, cutMode, cutIncrease);
    else
        appendPNG(cutFile, cutMode, cutIncrease, picture.canvasSize);
}

KAV_StickerCutPath::~KAV_StickerCutPath() = default;

KAV_StickerCutPath& KAV_StickerCutPath::operator=(const KAV_StickerCutPath& other)
{
    // The view box is left alone here, whereas the copy constructor takes it along.
    m_path = other.m_path;
    m_description = other.m_description;
    return *this;
}

bool KAV_StickerCutPath::appendSVG(const QString& fileName)
{
    qCDebug(velaCutpath, "KAV_StickerCutPath::appendSVG('%s')", qPrintable(fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::appendSVG('%s') cannot open: %s", qPrintable(fileName),
                  qPrintable(file.errorString()));
        return false;
    }
    // One byte past the limit is enough to know that the file is too large.
    return appendSVGData(file.read(KAV_OutlineCheck::maximumBytes + 1));
}

// An outline that cannot be cut as drawn is not cut at all: nothing of it is added.
bool KAV_StickerCutPath::appendSVGData(const QByteArray& data)
{
    // This works on the raw bytes, so refused data never reaches the XML parser.
    const KAV_OutlineCheck::Result check = KAV_OutlineCheck::check(data);
    if (!check) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::appendSVGData() refused: %s", qPrintable(check.reason));
        return false;
    }
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(data, false, &error, &line, &column)) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::appendSVGData() not an XML document: %s at line %d, column %d",
                  qPrintable(error), line, column);
        return false;
    }
    const QDomElement root = document.documentElement();
    // The view box comes first because data without a usable one is refused, and at this point
    // neither the description nor the path has been changed.
    if (!readViewBox(root))
        return false;
    // Only a direct child of the root counts; without one, a description read earlier stays.
    const QDomElement descriptionElement = root.firstChildElement(QStringLiteral("description"));
    if (!descriptionElement.isNull())
        m_description = descriptionElement.text().trimmed();

    // Finds paths at any depth, in document order. True at the end means that the document was
    // read, not that a path was added: each may have been skipped.
    const QDomNodeList paths = document.elementsByTagName(QStringLiteral("path"));
    for (int i = 0; i < paths.size(); ++i)
        appendPathElement(paths.at(i).toElement());
    return true;
}

bool KAV_StickerCutPath::readViewBox(const QDomElement& root)
{
    QString text = root.attribute(QStringLiteral("viewBox"));
    if (text.isEmpty())
        text = root.attribute(QStringLiteral("viewbox"));
    if (text.isEmpty())
        text = QStringLiteral("0 0 %1 %2")
                   .arg(root.attribute(QStringLiteral("width")), root.attribute(QStringLiteral("height")));
    // Empty parts are kept on purpose. Without width and height the text is "0 0" and two blanks,
    // which still splits into four parts and gives a box of size 0; a doubled blank inside a
    // written viewBox makes five parts and is refused.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    if (parts.size() != 4) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::appendSVGData() viewBox '%s' has not four parts", qPrintable(text));
        return false;
    }
    m_viewBox = QRectF(numberOrZero(parts[0]), numberOrZero(parts[1]), numberOrZero(parts[2]), numberOrZero(parts[3]));
    qCDebug(velaCutpath, "VIEWBOX: %s -> %g,%g %gx%g", qPrintable(text), m_viewBox.x(), m_viewBox.y(),
            m_viewBox.width(), m_viewBox.height());
    return true;
}

void KAV_StickerCutPath::appendPathElement(const QDomElement& element)
{
    QTransform transform;
    getTransformForElement(element, transform);
    // Paths without stroke width are printed marks, not cut lines.
    if (element.hasAttribute(QStringLiteral("stroke-width"))
        && element.attribute(QStringLiteral("stroke-width")) == QLatin1String("0"))
        return;
    const QString data = element.attribute(QStringLiteral("d"));
    if (data.isEmpty())
        return;
    // Parsed into a path of its own, since the parser may leave part of the data behind when it
    // fails; m_path gets complete paths only.
    QPainterPath parsed;
    if (!KAV_PathDataParser::parsePathData(data, parsed)) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::appendSVGData() path data '%s' not understood, path skipped",
                  qPrintable(data.left(80)));
        return;
    }
    // Only the group transforms are applied; the view box does not scale or shift the outline.
    m_path.addPath(transform.map(parsed));
}

// Only translate, rotate and scale written without blanks are understood. Within one group the
// operations apply right to left, as in SVG; inner groups apply before outer ones.
void KAV_StickerCutPath::getTransformForElement(const QDomElement& element, QTransform& transform)
{
    // Walks from the innermost group outwards, multiplying each outer transform on the right so
    // that it applies later. The walk ends at the first ancestor that is no "g". The caller's
    // transform is extended, not reset, so it should start as identity.
    for (QDomElement group = element.parentNode().toElement(); group.tagName() == QLatin1String("g");
         group = group.parentNode().toElement())
        transform = transform * groupTransform(group.attribute(QStringLiteral("transform")));
}

QTransform KAV_StickerCutPath::groupTransform(const QString& attribute)
{
    static const QRegularExpression translatePattern(QStringLiteral("translate\\(([\\-\\d\\.]+),([\\-\\d\\.]+)\\)"));
    static const QRegularExpression rotatePattern(QStringLiteral("rotate\\(([\\-\\d\\.]+)\\)"));
    static const QRegularExpression scalePattern(QStringLiteral("scale\\(([\\-\\d\\.]+),([\\-\\d\\.]+)\\)"));

    // Each QTransform call puts its operation before the ones already there. For "translate(10,0)
    // scale(2,2)" the point (5, 5) is first scaled to (10, 10) and then moved to (20, 10).
    QTransform transform;
    for (const QString& part : attribute.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        qCDebug(velaCutpath, " *************** KAV_StickerCutPath::getTransformForElement() %s", qPrintable(part));
        QRegularExpressionMatch match = translatePattern.match(part);
        if (match.hasMatch())
            transform.translate(numberOrZero(match.captured(1)), numberOrZero(match.captured(2)));
        match = rotatePattern.match(part);
        if (match.hasMatch())
            transform.rotate(numberOrZero(match.captured(1)));
        match = scalePattern.match(part);
        if (match.hasMatch())
            transform.scale(numberOrZero(match.captured(1)), numberOrZero(match.captured(2)));
    }
    return transform;
}

bool KAV_StickerCutPath::isTracedCutMode(const QString& cutMode)
{
    // Exact names, in this case. Tracing does not ask here: isTraceable turns away modes
    // containing "svg", and traceMask treats an unknown name like "transparent".
    return cutMode == QLatin1String("transparent") || cutMode == QLatin1String("white")
        || cutMode == QLatin1String("outline");
}

bool KAV_StickerCutPath::appendPNG(const QString& fileName, const QString& cutMode, int cutIncrease,
                                   const QSize& canvasSize)
{
    if (!isTraceable(fileName, cutMode, cutIncrease))
        return false;
    const bool transparent = cutMode == QLatin1String("transparent");
    return appendTraced(VelaSheetImage::scaleImage(fileName, canvasSize, traceMargin, transparent), cutMode,
                        cutIncrease);
}

bool KAV_StickerCutPath::appendPicture(const VelaPlacedPicture& picture, const QString& cutMode, int cutIncrease)
{
    if (picture.margin != traceMargin)
        return appendPNG(picture.fileName, cutMode, cutIncrease, picture.canvasSize);
    if (!isTraceable(picture.fileName, cutMode, cutIncrease))
        return false;
    const bool transparent = cutMode == QLatin1String("transparent");
    return appendTraced(VelaSheetImage::canvasImage(picture, transparent), cutMode, cutIncrease);
}

// An SVG cut mode is never traced, and the picture is then not even read.
bool KAV_StickerCutPath::isTraceable(const QString& fileName, const QString& cutMode, int cutIncrease)
{
    qCDebug(velaCutpath, "KAV_StickerCutPath::appendPNG('%s','%s',%d)", qPrintable(fileName), qPrintable(cutMode),
            cutIncrease);
    return !cutMode.contains(QLatin1String("svg"));
}

// The canvas is the picture placed as it is printed, transparent around it in "transparent" mode.
bool KAV_StickerCutPath::appendTraced(const QImage& canvas, const QString& cutMode, int cutIncrease)
{
    if (canvas.isNull())
        return false;
    // The alpha mask of a canvas without transparent pixels would be solid and show no shape, so
    // the shape is then looked for against white.
    QString mode = cutMode;
    if (cutMode == QLatin1String("transparent") && !VelaSheetImage::hasTransparentPixel(canvas))
        mode = QStringLiteral("white");

    // createAlphaMask and createMaskFromColor give Format_MonoLSB; the conversion hands the
    // vectorizer Format_Mono in each mode.
    const QImage mask = traceMask(canvas, mode, cutIncrease).convertToFormat(QImage::Format_Mono, Qt::OrderedDither);
    const QPainterPath traced = KAV_Vectorizer::vectorizeImage(mask);
    qCDebug(velaCutpath, "Got path with %d elements", traced.elementCount());
    m_path.addPath(traced);
    qCDebug(velaCutpath, "KAV_StickerCutPath::appendPNG() done...");
    return true;
}

QPainterPath KAV_StickerCutPath::onSheet() const
{
    // Clips a copy, so m_path and painterPath() keep what lies beyond the sheet.
    return KAV_SheetClip(QRectF(QPointF(0, 0), VelaSheetImage::printSize())).clipped(m_path);
}

QStringList KAV_StickerCutPath::getCutCommands(const QSizeF& scale, const QString& defaultForce,
                                               const QString& adjustForce, double rotateAngle) const
{
    KAV_CutpathOptimizer optimizer({onSheet()}, cutSettings(scale, defaultForce, adjustForce, rotateAngle));
    // Counting comes before getPoints so that a huge outline is refused before its points are
    // worked out. Exactly the maximum still passes; a refusal returns an empty list.
    const qint64 count = optimizer.commandCount();
    if (count > KAV_OutlineCheck::maximumCutCommands) {
        qCWarning(velaCutpath, "KAV_StickerCutPath::getCutCommands() refused: %lld knife commands, more than %d", count,
                  KAV_OutlineCheck::maximumCutCommands);
        return {};
    }
    return optimizer.toCommands(optimizer.getPoints());
}

qint64 KAV_StickerCutPath::cutCommandCount() const
{
    // Scale 1, empty forces and angle 0 stand in, so the count can be asked for without knowing
    // the cutter's settings.
    return KAV_CutpathOptimizer({onSheet()}, cutSettings(QSizeF(1, 1), QString(), QString(), 0)).commandCount();
}

QPainterPath KAV_StickerCutPath::painterPath() const
{
    return m_path;
}

bool KAV_StickerCutPath::isEmpty() const
{
    // Speaks of the whole outline: one that lies entirely beyond the sheet is not empty, yet
    // leaves nothing to cut.
    return m_path.isEmpty();
}

QString KAV_StickerCutPath::description() const
{
    return m_description;
}

QRectF KAV_StickerCutPath::viewBox() const
{
    return m_viewBox;
}

void KAV_StickerCutPath::clear()
{
    // The view box stays, as in the assignment.
    m_path = QPainterPath();
    m_description.clear();
}
