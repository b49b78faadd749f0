/*
 * Reads and writes whole files for tests and turns an order folder's progress.json into short
 * strings that are easy to compare.
 */
#include "VelaTestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

QByteArray readTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeTestFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // On failure QVERIFY returns from this function only; the calling test function goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QStringList progressOf(const QString& folder)
{
    // A missing or malformed file gives an empty object and so an empty list.
    const QJsonObject progress = QJsonDocument::fromJson(readTestFile(folder + "/progress.json")).object();
    QStringList copies;
    for (const QJsonValue& value : progress.value("copies").toArray()) {
        const QJsonObject copy = value.toObject();
        QString text = QString("%1 %2").arg(copy.value("state").toString()).arg(copy.value("sheets").toInt());
        if (copy.contains("reason"))
            text += ": " + copy.value("reason").toString();
        copies << text;
    }
    return copies;
}
