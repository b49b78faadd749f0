/*
 * Joins the matching log files in name order, which is day order as long as the names begin with a
 * sortable date. Files that cannot be opened are skipped.
 */
#include "VelaTestLog.h"

#include <QDir>
#include <QFile>

QString readVelaLogs(const QString& logDirectory)
{
    const QDir dir(logDirectory);
    QString text;
    for (const QString& name : dir.entryList({"*-VelaService.log"}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}
