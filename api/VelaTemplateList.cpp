/*
 * Lists the SVG files of a directory with a display name for each, reading every file on each call
 * and keeping nothing.
 */
#include "VelaTemplateList.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>
#include <QXmlStreamReader>

QVariantList VelaTemplateList::list(const QString& directory)
{
    QVariantList templates;
    const QStringList files = QDir(directory).entryList({"*.svg"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        QString name = title(directory + '/' + file);
        // Also reached when the file cannot be opened or its title is blank. Only the last
        // extension is cut: "star.v2.svg" becomes "star.v2".
        if (name.isEmpty())
            name = file.left(file.lastIndexOf('.'));
        templates.append(QVariantMap{{"file", file}, {"name", name}});
    }
    return templates;
}

// The text of the root element's first "title" child; empty when the file is not well-formed XML.
QString VelaTemplateList::title(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    QString text;
    bool found = false;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // The root is at depth 1, so a title inside a group, at depth 3, is passed over.
            if (++depth == 2 && !found && xml.qualifiedName() == QLatin1String("title")) {
                found = true;
                text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                // readElementText() has already consumed the title's end tag, so the branch below
                // will not see it.
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // The loop reads on to the end after finding the title, so an error further down also discards
    // it.
    return xml.hasError() ? QString() : text.trimmed();
}
