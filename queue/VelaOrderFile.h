#pragma once

#include "StickerJob.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

// The order file of an order folder ("order.json") as the queue reads it: its product maps, and
// the sticker jobs they give. Looks at nothing but the files named; no settings, no event loop.
class VelaOrderFile
{
public:
    static const QString fileName;

    // The product maps of an order file: its array, or its one object as an array of one; none
    // when the file cannot be read.
    static QVariantList read(const QString& path);
    static QVariantList parse(const QByteArray& text);
    // The sticker jobs of an order's products, in printing order; folder is the order's folder.
    static QList<StickerJob> stickerJobs(const QVariantList& products, const QString& folder, int defaultCutIncrease);
    // Both, for the order file in folder.
    static QList<StickerJob> jobsOf(const QString& folder, int defaultCutIncrease);
};
