#include "VelaPictureReader.h"

#include "VelaPictureFormat.h"

#include <QImageIOHandler>
#include <QtGlobal>

VelaPictureReader::VelaPictureReader(const QString& fileName)
    : m_reader(fileName)
{
    m_reader.setDecideFormatFromContent(true);
    m_reader.setAutoTransform(true);
    m_format = QString::fromLatin1(m_reader.format());
}

QString VelaPictureReader::format() const
{
    return m_format;
}

bool VelaPictureReader::isAccepted() const
{
    return VelaPictureFormat::isAccepted(m_format);
}

// The header gives the size as stored; a quarter turn swaps its sides.
QSize VelaPictureReader::size() const
{
    QSize size = m_reader.size();
    if (m_reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

bool VelaPictureReader::decodesReduced() const
{
    return m_format == QLatin1String("jpeg");
}

// The decoder shrinks the picture as stored, before it is turned upright.
QImage VelaPictureReader::read(int reduction)
{
    if (!isAccepted())
        return QImage();
    const QSize stored = m_reader.size();
    if (reduction > 1 && decodesReduced() && stored.isValid())
        m_reader.setScaledSize(QSize(qMax(1, stored.width() / reduction), qMax(1, stored.height() / reduction)));
    return m_reader.read();
}
