#pragma once

#include <QPoint>
#include <QString>
#include <QtGlobal>

// The Orla cutter's replies: reply lines in, what they say out.
class OrlaReplies
{
public:
    enum class Mark { Other, Found, Failed };
    // "MROK" followed at once by y "," x (found at (x, y)), or "MRFAIL"; Other for any other
    // line. A found reply without a position counts as a failed search, with a warning: a sheet
    // cut from a made-up position would be worse than one ejected uncut.
    static Mark mark(const QString& line, QPoint& found);
    // "FW" and the firmware's name.
    static QString firmware(const QString& line);
    // "XP" a "," b: the scale of the y axis, then that of the x axis, each after a
    // three-character label; given x first, as "b,a".
    static QString scale(const QString& line);
    // "EEP" and a configuration word; false when the rest is no number. Only the word's lower
    // 16 bits count.
    static bool configWord(const QString& line, quint16& word);
};
