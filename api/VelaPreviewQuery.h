#pragma once

#include <QSize>
#include <QString>

// What GET "/photos/{filename}?..." asks a preview for, read from the raw path as sent (no
// percent-decoding): the file, the session, the cut mode ("svg" when none) and the increase, and
// the size (the full sheet raster where the client gives none).
class VelaPreviewQuery
{
public:
    explicit VelaPreviewQuery(const QString& rawPath);

    // The file name before the query; empty unless it names a file inside the session's folder.
    QString fileName() const;
    QString rovaId() const;
    QString cutMode() const;
    int cutIncrease() const;
    QSize size() const;

private:
    QString m_fileName;
    QString m_rovaId;
    QString m_cutMode;
    int m_cutIncrease = 0;
    QSize m_size;
};
