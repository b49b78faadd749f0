/*
 * Turns single reply lines of the cutter into values and keeps nothing between calls. The parsers
 * for edges, marks and knife offset test the prefix, then the error form, then the fields, and
 * write their results through reference parameters, which a caller may use only after Found.
 * event() and eepromBlock() do not test the prefix, so the caller picks them by the start of the
 * line. The sensor functions work on words that are already split.
 */
#include "VelaReplies.h"

#include <QDateTime>
#include <QtMath>

#include <cmath>
#include <utility>

namespace {

// The order here decides which fault is named when both are reported. A printer word is in the
// table below but not here, so it shows in the status without counting as a fault.
const char* const sensorFaults[] = {"LIDOPEN", "POWERFAIL"};

// The sensor words the status names, in the order it names them.
const std::pair<const char*, const char*> sensorNames[] = {{"LIDOPEN", "LidOpen"},
                                                           {"POWERFAIL", "PowerFail"},
                                                           {"PRINTERMISSINGLEFT", "PrinterMissing"},
                                                           {"PRINTERMISSINGRIGHT", "PrinterMissing"}};

} // namespace

VelaReplies::Reply VelaReplies::paperEdges(const QString& line, QPoint& edges)
{
    if (!line.startsWith(QLatin1String("EDGE")))
        return Reply::Other;
    // Skips the four letters and the separator: "EDGE:120,340" leaves "120,340".
    const QString rest = line.mid(5);
    if (rest == QLatin1String("ERR"))
        return Reply::Error;
    const QStringList parts = rest.split(QLatin1Char(','));
    if (parts.size() != 2)
        return Reply::Other;
    edges = QPoint(parts.at(0).toInt(), parts.at(1).toInt());
    return Reply::Found;
}

QString VelaReplies::Marks::angleText() const
{
    // Adding 0.5 before floor() rounds to the nearest fifth decimal. The six significant digits
    // below can shorten it further: 12.345678 becomes 12.34568 here and prints as "12.3457".
    const float rounded = float(std::floor(angle * 100000.0 + 0.5)) / 100000.0f;
    return QString::number(double(rounded), 'g', 6);
}

QString VelaReplies::Marks::marksText() const
{
    // Values 10,20,300,40,500,60 give "10,20,40,60": the x of the second and third mark is left
    // out.
    return QStringLiteral("%1,%2,%3,%4").arg(values[0]).arg(values[1]).arg(values[3]).arg(values[5]);
}

VelaReplies::Reply VelaReplies::paperMarks(const QString& line, Marks& marks)
{
    if (!line.startsWith(QLatin1String("MARK")))
        return Reply::Other;
    const QString rest = line.mid(5);
    if (rest.startsWith(QLatin1String("ERR")))
        return Reply::Error;
    const QStringList parts = rest.split(QLatin1Char(','));
    // Fields after the sixth are ignored.
    if (parts.size() < 6)
        return Reply::Other;
    for (int i = 0; i < 6; ++i) {
        // With each position within 2^24, dx() and dy() stay within 2^25 and cannot overflow an
        // int.
        marks.values[i] = parts.at(i).toInt();
        // Beyond any sheet; the difference of two such positions would not even be a number.
        if (marks.values[i] > farthestMark || marks.values[i] < -farthestMark)
            return Reply::Malformed;
    }
    // A dx of 1000 and a dy of 10 give about 0.573 degrees. The division is done in double, so a
    // dx of 0 alone gives infinity and an angle of 90 or -90; only 0/0 is not a number and counts
    // as coinciding.
    marks.angle = std::atan(double(marks.dy()) / double(marks.dx())) * 180.0 / M_PI;
    // Both marks at one spot: no direction to take an angle from.
    marks.coincide = !std::isfinite(marks.angle);
    if (marks.coincide)
        marks.angle = 0;
    return Reply::Found;
}

VelaReplies::Reply VelaReplies::knifeOffset(const QString& line, QPoint& offset)
{
    // Has to come before the general prefix test: "CAL=ERR" also starts with "CAL=" and would end
    // up as Malformed.
    if (line.startsWith(QLatin1String("CAL=ERR")))
        return Reply::Error;
    if (!line.startsWith(QLatin1String("CAL=")))
        return Reply::Other;
    const QStringList parts = line.mid(4).split(QLatin1Char(','));
    bool okX = false;
    bool okY = false;
    const int x = parts.value(0).toInt(&okX);
    // Without a second field okY stays false, so the reply is Malformed and offset keeps its old
    // value.
    const int y = parts.size() >= 2 ? parts.at(1).toInt(&okY) : 0;
    if (!okX || !okY)
        return Reply::Malformed;
    offset = QPoint(x, y);
    return Reply::Found;
}

bool VelaReplies::eepromBlock(const QString& line, quint32& address, QByteArray& data)
{
    const int separator = line.indexOf(QLatin1Char('='));
    if (separator < 0)
        return false;
    bool ok = false;
    // "EEP0040=0aff" gives address 64 and the two bytes 0a and ff.
    address = line.mid(3, separator - 3).toUInt(&ok, 16);
    if (!ok)
        address = 0;
    data = QByteArray::fromHex(line.mid(separator + 1).toLatin1());
    return true;
}

VelaReplies::Reply VelaReplies::event(const QString& line, QVariantMap& record)
{
    const QStringList fields = line.mid(8).split(QLatin1Char(','), Qt::KeepEmptyParts);
    // The field count is tested first because "EVT=OK" is shorter than the eight characters
    // skipped above and leaves one empty field.
    if (fields.size() != 3)
        return line == QLatin1String("EVT=OK") ? Reply::Other : Reply::Malformed;
    if (fields.at(0) == QLatin1String("ERR"))
        return Reply::Error;
    bool ok = false;
    const int number = line.mid(3, 4).toInt(&ok, 16);
    record.clear();
    // "EVT001a:21,..." is stored as num 26 and type 33.
    record.insert(QStringLiteral("num"), ok ? number : 0);
    record.insert(QStringLiteral("type"), fields.at(0).toInt(nullptr, 16));
    const QDateTime date = QDateTime::fromString(fields.at(1), QStringLiteral("yyyyMMddHHmmss"));
    record.insert(QStringLiteral("date"),
                  date.isValid() ? date.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString());
    if (fields.at(2) != QLatin1String("000000"))
        record.insert(QStringLiteral("par"), fields.at(2));
    return Reply::Found;
}

bool VelaReplies::scanStarts(const QString& line)
{
    bool ok = false;
    const int block = line.mid(3, 4).toInt(&ok, 16);
    return ok && block == 0;
}

QString VelaReplies::scanData(const QString& line)
{
    return line.mid(8);
}

QString VelaReplies::sensorState(const QStringList& words)
{
    QStringList state;
    for (const auto& [word, name] : sensorNames) {
        // Both printer words map to the same name, so the second test keeps "PrinterMissing" from
        // appearing twice.
        if (words.contains(QLatin1String(word)) && !state.contains(QLatin1String(name)))
            state << QLatin1String(name);
    }
    return state.isEmpty() ? QStringLiteral("OK") : state.join(QLatin1Char(','));
}

QString VelaReplies::sensorFault(const QStringList& words)
{
    for (const char* fault : sensorFaults) {
        if (words.contains(QLatin1String(fault)))
            return QLatin1String(fault);
    }
    return QString();
}
