#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QByteArray;
class QDomElement;
class QImage;
class QTransform;
struct VelaPlacedPicture;

// The cut outline of one sheet, in pixels of the print canvas. It is read from an SVG outline
// or traced from the picture itself, drawn on the sheet and turned into cutter commands.
class KAV_StickerCutPath
{
public:
    KAV_StickerCutPath() = default;
    explicit KAV_StickerCutPath(const QPainterPath& path);
    // An SVG outline when the cut file ends with ".svg", otherwise traced from the picture.
    KAV_StickerCutPath(const QString& cutFile, const QString& cutMode, int cutIncrease, const QSize& canvasSize);
    // The same on the picture's canvas; a cut traced from the picture's own file is traced from
    // the picture as it is placed, without decoding the file again.
    KAV_StickerCutPath(const QString& cutFile, const QString& cutMode, int cutIncrease,
                       const VelaPlacedPicture& picture);
    KAV_StickerCutPath(const KAV_StickerCutPath& other) = default;
    virtual ~KAV_StickerCutPath();

    // Takes the outline and the description; the viewBox stays the one last read here.
    KAV_StickerCutPath& operator=(const KAV_StickerCutPath& other);

    bool appendSVG(const QString& fileName);
    bool appendSVGData(const QByteArray& data);
    // Accumulates the transforms of the groups enclosing the element; its own is ignored.
    static void getTransformForElement(const QDomElement& element, QTransform& transform);
    // The transform one group's "transform" attribute stands for.
    static QTransform groupTransform(const QString& attribute);

    // Whether a picture's cut mode has its cut traced from the picture.
    static bool isTracedCutMode(const QString& cutMode);

    bool appendPNG(const QString& fileName, const QString& cutMode, int cutIncrease, const QSize& canvasSize);
    // As appendPNG of the picture's file; a picture placed with the margin tracing places
    // pictures with is not decoded again.
    bool appendPicture(const VelaPlacedPicture& picture, const QString& cutMode, int cutIncrease);

    // Drag-knife commands for the cutter in its own units, for the part of the outline on the
    // sheet; none for an outline that needs more than KAV_OutlineCheck::maximumCutCommands.
    QStringList getCutCommands(const QSizeF& scale, const QString& defaultForce, const QString& adjustForce,
                               double rotateAngle) const;
    // How many commands getCutCommands gives at most, found without working them out.
    qint64 cutCommandCount() const;

    QPainterPath painterPath() const;
    bool isEmpty() const;
    QString description() const;
    QRectF viewBox() const;
    void clear();

private:
    QPainterPath onSheet() const;
    static bool isTraceable(const QString& fileName, const QString& cutMode, int cutIncrease);
    bool appendTraced(const QImage& canvas, const QString& cutMode, int cutIncrease);
    bool readViewBox(const QDomElement& root);
    void appendPathElement(const QDomElement& element);

    QPainterPath m_path;
    QRectF m_viewBox;
    QString m_description;
};
