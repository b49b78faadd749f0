/*
 * Breaks a raw request path into a file name and the parameters of a preview. All parsing happens
 * in the constructor, which replaces missing or unusable values with defaults, so the getters
 * merely hand out stored results.
 */
#include "VelaPreviewQuery.h"

#include "VelaFileName.h"
#include "VelaSheetImage.h"

#include <QMap>
#include <QStringList>

VelaPreviewQuery::VelaPreviewQuery(const QString& rawPath)
{
    // Cut at the query first, so that a "/" inside a parameter cannot pose as the file name.
    const int queryAt = rawPath.indexOf('?');
    const QString path = queryAt < 0 ? rawPath : rawPath.left(queryAt);
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    if (VelaFileName::isPlain(name))
        m_fileName = name;

    QMap<QString, QString> parameters;
    const QString query = rawPath.mid(rawPath.lastIndexOf('?') + 1);
    for (const QString& piece : query.split('&')) {
        const QStringList fields = piece.split('=');
        // A piece without "=" is stored with an empty value, and a repeated key keeps its last
        // value.
        parameters.insert(fields.value(0), fields.value(1));
    }
    m_rovaId = parameters.value("rovaId");
    m_cutMode = parameters.value("cutMode");
    if (m_cutMode.isEmpty())
        m_cutMode = "svg";
    m_cutIncrease = parameters.value("cutIncrease").toInt();
    int width = parameters.value("width").toInt();
    int height = parameters.value("height").toInt();
    // toInt() yields 0 for missing or non-numeric text, so that falls back like a negative number.
    // Each side does so alone: "width=300" without a height keeps 300 and takes the sheet's
    // height.
    if (width < 1)
        width = VelaSheetImage::printSize().width();
    if (height < 1)
        height = VelaSheetImage::printSize().height();
    m_size = QSize(width, height);
}

QString VelaPreviewQuery::fileName() const
{
    return m_fileName;
}

QString VelaPreviewQuery::rovaId() const
{
    return m_rovaId;
}

QString VelaPreviewQuery::cutMode() const
{
    return m_cutMode;
}

int VelaPreviewQuery::cutIncrease() const
{
    return m_cutIncrease;
}

QSize VelaPreviewQuery::size() const
{
    return m_size;
}
