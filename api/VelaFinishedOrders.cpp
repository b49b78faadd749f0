#include "VelaFinishedOrders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const char* const finishedSuffix = "done";

QStringList pictureNames(const QString& folder)
{
    return QDir(folder).entryList({"*.jpeg", "*.jpg", "*.png"}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

} // namespace

VelaFinishedOrders::VelaFinishedOrders(const QString& queueDirectory)
    : m_queueDirectory(queueDirectory)
{
}

QVariantList VelaFinishedOrders::list() const
{
    QVariantList orders;
    const QFileInfoList folders = QDir(m_queueDirectory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo& folder : folders) {
        if (folder.suffix() != finishedSuffix)
            continue;
        orders.append(QVariantMap {{"name", folder.baseName()},
                                   {"date", folder.lastModified().toString(Qt::ISODate)},
                                   {"state", folder.suffix()},
                                   {"images", pictureNames(folder.filePath())}});
    }
    return orders;
}

bool VelaFinishedOrders::remove(const QString& id) const
{
    QDir folder(folderPath(id));
    return !folder.exists() || folder.removeRecursively();
}

QStringList VelaFinishedOrders::files(const QString& id) const
{
    QStringList paths;
    const QFileInfoList entries =
        QDir(folderPath(id)).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries)
        paths.append(entry.filePath());
    return paths;
}

QString VelaFinishedOrders::folderPath(const QString& id) const
{
    return m_queueDirectory + QDir::separator() + id + '.' + finishedSuffix;
}
