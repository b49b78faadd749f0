#include "CutterQueue.h"

#include "KAV_StickerCutPath.h"
#include "VelaPrinter.h"

#include <QPainter>
#include <QPen>

QImage CutterQueue::createPreview(const QString& imageFile, const QString& cutFile,
                                  const QString& cutMode, int cutIncrease,
                                  const QSize& previewSize)
{
    qDebug("CutterQueue::createPreview('%s','%s','%s',%d)", qPrintable(imageFile),
           qPrintable(cutFile), qPrintable(cutMode), cutIncrease);
    const QSize sheetSize = VelaPrinter::printSize();
    const KAV_StickerCutPath cutPath(cutFile, cutMode, cutIncrease, sheetSize);
    const QSize margin = cutMode.endsWith(QLatin1String(".svg")) ? QSize() : QSize(50, 50);
    const QImage image = VelaPrinter::scaleImage(imageFile, sheetSize, margin, false)
                             .scaled(previewSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (cutPath.isEmpty() || image.isNull())
        return image;

    QImage preview(image.size(), QImage::Format_ARGB32);
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    const qreal scaleX = qreal(image.width()) / sheetSize.width();
    const qreal scaleY = qreal(image.height()) / sheetSize.height();
    painter.scale(scaleX, scaleY);
    painter.save();
    painter.setClipPath(cutPath.painterPath(), Qt::ReplaceClip);
    painter.scale(1 / scaleX, 1 / scaleY);
    painter.drawImage(0, 0, image);
    painter.restore();

    QPen pen(QBrush(Qt::red), 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cutPath.painterPath());
    painter.end();
    return preview;
}
