/*
 * Turns a sticker job into the canvas to print and the path to cut, and hands both out again for
 * later copies of the same sticker. prepare() replaces what was held, holds() tells whether the
 * kept pair is that of a given sticker, and forget() empties it. The members change together, so
 * image() and cutPath() belong to the same job.
 */
#include "VelaPreparedSheet.h"

#include "VelaPlacedPicture.h"
#include "VelaQueueLog.h"
#include "VelaSheetImage.h"

bool VelaPreparedSheet::holds(const QString& order, int sticker) const
{
    // An empty m_order means that no sheet is held, so an empty order id matches nothing.
    return !m_order.isEmpty() && order == m_order && sticker == m_sticker;
}

bool VelaPreparedSheet::prepare(const QString& order, int sticker, const StickerJob& job)
{
    qCDebug(velaQueue, "CutterQueue::printSticker('%s','%s','%s',%d)", qUtf8Printable(job.imageFile),
            qUtf8Printable(job.cutFile), qUtf8Printable(job.cutMode), job.cutIncrease);
    // Passing the held order itself drops whatever is held, so an early return below leaves
    // nothing of the previous sticker behind.
    forget(m_order);
    // One decode serves the printed canvas and a cut traced from the picture.
    const VelaPlacedPicture picture = VelaSheetImage::placePicture(job.imageFile, VelaSheetImage::printSize(),
                                                                   VelaSheetImage::pictureMargin(job.cutMode));
    if (!picture.decoded)
        return false;
    const KAV_StickerCutPath cutPath(job.cutFile, job.cutMode, job.cutIncrease, picture);
    const QImage sheet = VelaSheetImage::prepareImage(VelaSheetImage::canvasImage(picture, false), cutPath, -1);
    if (sheet.isNull())
        return false;
    if (cutPath.isEmpty())
        qCWarning(velaQueue, "CutterQueue::printSticker('%s') has no cut outline ('%s', '%s'); only the marks are cut",
                  qUtf8Printable(job.imageFile), qUtf8Printable(job.cutFile), qUtf8Printable(job.cutMode));
    m_order = order;
    m_sticker = sticker;
    m_image = sheet;
    m_cutPath = cutPath;
    return true;
}

void VelaPreparedSheet::forget(const QString& order)
{
    if (order != m_order)
        return;
    m_order.clear();
    m_sticker = -1;
    m_image = QImage();
    m_cutPath = KAV_StickerCutPath();
}

QImage VelaPreparedSheet::image() const
{
    return m_image;
}

KAV_StickerCutPath VelaPreparedSheet::cutPath() const
{
    return m_cutPath;
}
