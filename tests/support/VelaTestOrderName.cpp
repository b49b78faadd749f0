/*
 * Maps readable labels to name-based UUIDs and remembers each pair, so that folder names can be
 * turned back. Only labels already passed to orderFolderName() in this process can be recovered.
 */
#include "VelaTestOrderName.h"

#include <QHash>
#include <QUuid>

namespace {

QHash<QString, QString>& labels()
{
    static QHash<QString, QString> known;
    return known;
}

} // namespace

QString orderFolderName(const QString& label)
{
    const int dot = label.indexOf('.');
    const QString stem = dot < 0 ? label : label.left(dot);
    const QString ending = dot < 0 ? QString() : label.mid(dot);
    static const QUuid space("{6f1c1d36-0a53-4c1e-9d5b-3b7f0e0c2a11}");
    // A version 5 UUID depends only on namespace and name, so a label gives the same id in every
    // run.
    const QString id = QUuid::createUuidV5(space, stem).toString(QUuid::WithoutBraces);
    labels().insert(id, stem);
    return id + ending;
}

QString orderLabel(const QString& folderName)
{
    // A UUID without braces has 32 digits and 4 hyphens, 36 characters; what follows is the
    // ending.
    const QString id = folderName.left(36);
    const auto known = labels().constFind(id);
    return known == labels().constEnd() ? folderName : *known + folderName.mid(36);
}

QStringList orderLabels(const QStringList& folderNames)
{
    QStringList result;
    for (const QString& name : folderNames)
        result << orderLabel(name);
    result.sort();
    return result;
}
