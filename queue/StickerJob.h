#pragma once

#include <QString>

// One sticker of an order: what is printed, how it is cut, and how many copies.
struct StickerJob
{
    QString imageFile;
    QString cutFile;
    QString cutMode;
    int cutIncrease = 0;
    int quantity = 0;
};
