/*
 * Builds and recognises the sticker's product keys; a bare size is completed before it is
 * compared.
 */
#include "VelaProduct.h"

QString VelaProduct::sticker()
{
    return QStringLiteral("KAV_ZoduvorAvivavoProduct");
}

QString VelaProduct::stickerSheet()
{
    return sticker() + QStringLiteral(":10x15ips");
}

QString VelaProduct::fullKey(const QString& key)
{
    // A key with a colon or without the ending "ips" comes back unchanged.
    if (!key.contains(QLatin1Char(':')) && key.endsWith(QLatin1String("ips")))
        return QStringLiteral("%1:%2").arg(sticker(), key);
    return key;
}

bool VelaProduct::isSticker(const QString& key)
{
    return fullKey(key).startsWith(sticker());
}
