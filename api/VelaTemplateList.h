#pragma once

#include <QString>
#include <QVariantList>

// The built-in cut outlines clients may name as a cut mode.
class VelaTemplateList
{
public:
    // Every "*.svg" of the directory in case-insensitive name order as {"file", "name"}; the name
    // is the SVG's title, or the file name without its extension when there is none.
    static QVariantList list(const QString& directory = ":/templates");

private:
    static QString title(const QString& path);
};
