/*
 * Picks values out of single reply lines by fixed prefix lengths and commas. It keeps no state,
 * and the caller must hand each line to the method that fits it, since only mark() checks how the
 * line begins.
 */
#include "OrlaReplies.h"

#include "VelaCutterLog.h"

#include <QStringList>

OrlaReplies::Mark OrlaReplies::mark(const QString& line, QPoint& found)
{
    if (line == QLatin1String("MRFAIL"))
        return Mark::Failed;
    if (!line.startsWith(QLatin1String("MROK")))
        return Mark::Other;
    const QStringList parts = line.mid(4).split(QLatin1Char(','));
    bool okY = false;
    bool okX = false;
    const int y = parts.value(0).toInt(&okY);
    const int x = parts.value(1).toInt(&okX);
    if (parts.size() != 2 || !okY || !okX) {
        qCWarning(velaCutter, "OrlaCutter: mark reply '%s' carries no position, taken as not found", qPrintable(line));
        return Mark::Failed;
    }
    // "MROK120,45" gives y 120 and x 45; found stays untouched on any other outcome.
    found = QPoint(x, y);
    return Mark::Found;
}

QString OrlaReplies::firmware(const QString& line)
{
    return line.mid(2);
}

QString OrlaReplies::scale(const QString& line)
{
    const QString a = line.mid(3).section(QLatin1Char(','), 0, 0);
    const QString b = line.section(QLatin1Char(','), 1).mid(3);
    return QStringLiteral("%1,%2").arg(b, a);
}

bool OrlaReplies::configWord(const QString& line, quint16& word)
{
    bool ok = false;
    const uint value = line.mid(3).toUInt(&ok);
    // 65537 passes as 1; on failure word keeps its old value.
    if (ok)
        word = quint16(value & 0xffff);
    return ok;
}
