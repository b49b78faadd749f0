#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class VelaTestSimulator;
class VelaWholeRoad;

// The orders of a fault or crash test, each sticker a picture of a colour of its own, and what the
// simulator's output says became of them: each printed sheet is known by its colour, and counts as
// a sticker when the knife went along its whole printed line.
class VelaOrderLedger
{
public:
    struct Tally
    {
        int sheetsPrinted = 0;
        int stickersCut = 0; // sheets cut along their printed line
        int sheetsWasted = 0; // printed and not cut along their line
        int copiesCutTwice = 0; // cut more often than ordered
        int copiesLost = 0; // of accepted orders, cut less often than ordered
        int offTheLine = 0; // stickers cut farther from their line than the bound
        // The copies cut twice and those lost, by order and sticker: "copy cut twice: ...".
        QStringList faults;
    };

    // Uploads one picture per quantity and sends the order (a sticker per quantity, cut along the
    // circle template); the order's rovaId, empty when an upload or the order was refused. Only an
    // order the service accepted counts.
    QByteArray send(const VelaWholeRoad& road, const QList<int>& quantities);
    // The first steps of an order that is never sent: a session and its first picture.
    QByteArray beginSession(const VelaWholeRoad& road);
    // A picture of one colour, as PNG bytes, and the colour of the next sticker.
    static QByteArray picture(const QColor& colour);
    QColor nextColour();

    QList<QByteArray> orders() const;
    Tally tally(const VelaTestSimulator& simulator) const;
    // The tally of one order: copies cut per sticker as ordered, "2+1 of 2+1", for the test log.
    QString describe(const VelaTestSimulator& simulator) const;

private:
    struct Sticker
    {
        QByteArray order;
        int quantity = 0;
        QColor colour;
    };

    QList<int> cutsPerSticker(const VelaTestSimulator& simulator, int& printed, int& offTheLine) const;
    QColor sheetColour(const QString& file) const;
    int stickerNumber(int index) const;

    QList<Sticker> m_stickers;
    // The colour at the centre of each printed sheet by its file; invalid for one not readable
    // yet (a sheet still being written).
    mutable QHash<QString, QColor> m_sheetColours;
    QList<QByteArray> m_orders;
    int m_pictures = 0;
};
