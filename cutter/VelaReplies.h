#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The Vela cutter unit's reply lines: a line in, what it says out, with no state of the driver.
class VelaReplies
{
public:
    // What a reply says: not this reply at all, the values asked for, the unit's error, or a
    // reply of the right kind whose values cannot be read.
    enum class Reply { Other, Found, Error, Malformed };

    // "EDGE:x,y" or "EDGE:ERR". A reply without two fields is Other: the driver waits on.
    static Reply paperEdges(const QString& line, QPoint& edges);

    // The marks of "MARK:" and six numbers, or "MARK:ERR...".
    struct Marks
    {
        int values[6] = {};
        // The sheet's angle in degrees from the second and third mark; 0 when they coincide.
        double angle = 0;
        bool coincide = false;

        int dx() const { return values[4] - values[2]; }
        int dy() const { return values[5] - values[3]; }
        // The angle rounded to five decimals, as the status gives it.
        QString angleText() const;
        // The first mark's x and y, and the y of the other two, as the status gives them.
        QString marksText() const;
    };
    // Fewer than six numbers are Other: the driver waits on. A position farther than
    // farthestMark steps from the origin is Malformed.
    static constexpr int farthestMark = 1 << 24;
    static Reply paperMarks(const QString& line, Marks& marks);

    // "CAL=x,y", the knife offset found, or "CAL=ERR...".
    static Reply knifeOffset(const QString& line, QPoint& offset);

    // "EEPaaaa=" and hex data: a block of the EEPROM image at hex address aaaa (0 when it is no
    // number). False for a line without "=".
    static bool eepromBlock(const QString& line, quint32& address, QByteArray& data);

    // "EVTnnnn:tt,yyyyMMddHHmmss,pppppp": Found with the record "num" (nnnn in hex, 0 when no
    // number), "type" (tt in hex), "date" (ISO, empty when none) and "par" (when not "000000");
    // Error for "EVTnnnn:ERR,..."; Malformed for another field count; Other for "EVT=OK".
    static Reply event(const QString& line, QVariantMap& record);

    // "SMx:bbbb," and scan data: whether block bbbb (hex) is the first, and the data.
    static bool scanStarts(const QString& line);
    static QString scanData(const QString& line);

    // The words of an "INF:SENSORS,..." report as the status names them: "LidOpen", "PowerFail",
    // "PrinterMissing", comma separated in this order, "OK" when none.
    static QString sensorState(const QStringList& words);
    // The first word that stops the unit ("LIDOPEN", "POWERFAIL"), empty when none.
    static QString sensorFault(const QStringList& words);
};
