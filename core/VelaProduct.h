#pragma once

#include <QString>

// The product an order names for a sticker sheet. Orders written by clients name it in full
// ("KAV_ZoduvorAvivavoProduct:10x15ips") or by its size alone ("10x15ips").
class VelaProduct
{
public:
    static QString sticker();
    // The sticker on a 10 x 15 cm (6 x 4 inch) sheet, the key of the service's own orders.
    static QString stickerSheet();
    // The key with the product name added where a client gave only the size.
    static QString fullKey(const QString& key);
    static bool isSticker(const QString& key);
};
