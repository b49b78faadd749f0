#pragma once

#include <QByteArray>
#include <QtGlobal>

// The Orla cutter's 16-byte configuration: read as eight 16-bit words ("CMD:11,n;"), each least
// significant byte first, and written back the same way ("CMD:12,n,w;"). Every reader checks the
// size, so an incomplete image is never read past its end.
class OrlaConfigImage
{
public:
    static constexpr int imageSize = 16;
    static constexpr int serialOffset = 2;
    static constexpr int sensorOffset = 7;
    static constexpr int forceOffset = 9;
    static constexpr int knifeXOffset = 12;
    static constexpr int knifeYOffset = 14;

    static bool isComplete(const QByteArray& image);
    // Appends the word's bits 0-7, then its bits 8-15.
    static void appendWord(QByteArray& image, quint16 word);
    // The unsigned word at an even byte offset, 0 outside the image.
    static quint16 wordAt(const QByteArray& image, int offset);

    static qint32 serial(const QByteArray& image);
    // The last field of every mark search.
    static int sensorParameter(const QByteArray& image);
    // The knife force: byte 9 times 4.
    static int force(const QByteArray& image);
    static int knifeX(const QByteArray& image);
    static int knifeY(const QByteArray& image);
    static void setKnife(QByteArray& image, int x, int y);
};
