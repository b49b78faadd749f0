#pragma once

#include "KAV_StickerCutPath.h"
#include "StickerJob.h"

#include <QImage>
#include <QString>

// The printed sheet of one sticker and the path its copies are cut along, made once for all its
// copies and kept while they wait for the machine or are printed again.
class VelaPreparedSheet
{
public:
    bool holds(const QString& order, int sticker) const;
    // Makes the sheet of the order's sticker; false (holding none) when its picture cannot be read.
    bool prepare(const QString& order, int sticker, const StickerJob& job);
    // Lets go of the sheet when it is the order's.
    void forget(const QString& order);

    QImage image() const;
    KAV_StickerCutPath cutPath() const;

private:
    QString m_order;
    int m_sticker = -1;
    QImage m_image;
    KAV_StickerCutPath m_cutPath;
};
