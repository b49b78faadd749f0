/*
 * Answers questions about picture formats from one constant table, so that a format is added or
 * dropped in one place. File names are matched by their ending in any case, while decoder names go
 * through byDecoder and have to match exactly. An unknown name gives an empty string or false,
 * except in displayName.
 */
#include "VelaPictureFormat.h"

#include <QVector>

namespace {

struct Format
{
    QString decoder;
    QString displayName;
    QStringList endings;
    QStringList contentTypes;
};

const QVector<Format>& formats()
{
    // Built once on first use and never changed, so the pointers byDecoder hands out stay valid.
    // The order within a row matters: contentType returns the first content type, "image/heic" for
    // "heif".
    static const QVector<Format> table{
        {"jpeg", "JPEG", {"jpg", "jpeg"}, {"image/jpeg"}},
        {"png", "PNG", {"png"}, {"image/png"}},
        {"webp", "WebP", {"webp"}, {"image/webp"}},
        {"heif", "HEIC", {"heic", "heif"}, {"image/heic", "image/heif"}},
    };
    return table;
}

const Format* byDecoder(const QString& format)
{
    for (const Format& known : formats()) {
        if (known.decoder == format)
            return &known;
    }
    return nullptr;
}

} // namespace

QString VelaPictureFormat::ofFileName(const QString& fileName)
{
    // Only what follows the last dot counts: "photo.png.JPG" is a "jpeg", while "photo" and
    // "photo." name no format.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QString();
    const QString ending = fileName.mid(dot + 1).toLower();
    for (const Format& known : formats()) {
        if (known.endings.contains(ending))
            return known.decoder;
    }
    return QString();
}

bool VelaPictureFormat::isPictureName(const QString& fileName)
{
    return !ofFileName(fileName).isEmpty();
}

bool VelaPictureFormat::isAccepted(const QString& format)
{
    return byDecoder(format) != nullptr;
}

QStringList VelaPictureFormat::contentTypes()
{
    QStringList types;
    for (const Format& known : formats())
        types << known.contentTypes;
    return types;
}

QString VelaPictureFormat::contentType(const QString& format)
{
    const Format* known = byDecoder(format);
    return known ? known->contentTypes.constFirst() : QString();
}

QStringList VelaPictureFormat::nameFilters()
{
    QStringList filters;
    for (const Format& known : formats()) {
        for (const QString& ending : known.endings)
            filters << QStringLiteral("*.") + ending;
    }
    return filters;
}

QString VelaPictureFormat::displayName(const QString& format)
{
    const Format* known = byDecoder(format);
    return known ? known->displayName : format.toUpper();
}
