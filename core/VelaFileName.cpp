/*
 * Judges names by their text alone, without looking at the file system.
 */
#include "VelaFileName.h"

#include <QRegularExpression>

bool VelaFileName::isPlain(const QString& name)
{
    // Names of dots only fail because the dot count equals the size: ".." has 2 of 2, "..a" 2 of
    // 3.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name.count(QLatin1Char('.')) != name.size();
}

bool VelaFileName::isSessionId(const QString& name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    return name.size() == 36 && pattern.match(name).hasMatch();
}

bool VelaFileName::isOrderFolderName(const QString& name)
{
    static const QLatin1String finished(".done");
    // Removes one ending at most, so a doubled ".done" fails.
    return isSessionId(name.endsWith(finished) ? name.left(name.size() - finished.size()) : name);
}
