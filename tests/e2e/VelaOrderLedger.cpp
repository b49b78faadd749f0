/*
 * Sends test orders whose stickers each carry a plain colour and later works out from the
 * simulator's files how often each one was cut. send() appends to m_stickers only after the
 * service has accepted the order, so refused orders never enter the count. The counting joins two
 * kinds of output by sheet number: the cut reports, which say how well the knife followed the
 * line, and the printed pictures, whose centre colour points back to a sticker. tally() and
 * describe() both build on that one count and read the output directory anew on each call.
 */
#include "VelaOrderLedger.h"

#include "VelaTestSimulator.h"
#include "VelaWholeRoad.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdlib>

namespace {

// A report must exceed this share to count as a cut; exactly 0.95 does not.
constexpr double coveredLine = 0.95;
// Neighbouring hues of nextColour() differ by about 70 in one channel, such as (210, 210, 70) and
// (140, 210, 70), so a centre within 24 of one colour cannot also match the next.
constexpr int colourTolerance = 24;

// The largest difference in one channel, not a sum: (210, 210, 70) against (200, 215, 70) gives
// 10.
int colourDistance(const QColor& a, const QColor& b)
{
    return qMax(qMax(std::abs(a.red() - b.red()), std::abs(a.green() - b.green())), std::abs(a.blue() - b.blue()));
}

// The printed sheets of the simulator by number, from their file names.
QMap<int, QString> printedSheets(const VelaTestSimulator& simulator)
{
    static const QRegularExpression name(QStringLiteral("sheet-(\\d+)\\.png$"));
    QMap<int, QString> sheets;
    for (const QString& file : simulator.sheetFiles()) {
        const QRegularExpressionMatch match = name.match(file);
        if (match.hasMatch())
            sheets.insert(match.captured(1).toInt(), file);
    }
    return sheets;
}

// Reports come in file name order. One that cannot be opened is left out, and one that does not
// parse becomes an empty object, whose missing lineCoverage reads as 0 and keeps it from counting
// as a cut.
QList<QJsonObject> cutReports(const VelaTestSimulator& simulator)
{
    QList<QJsonObject> reports;
    const QDir output(simulator.outputDir());
    for (const QString& name : output.entryList({QStringLiteral("cut-*.json")}, QDir::Files, QDir::Name)) {
        QFile file(output.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            reports << QJsonDocument::fromJson(file.readAll()).object();
    }
    return reports;
}

} // namespace

// Hues from yellow round to violet, well apart, none of them near the red of the cut line.
QColor VelaOrderLedger::nextColour()
{
    // The product is taken modulo 240 before 60 is added, so the hues run 60, 90 and on to 270,
    // and the ninth picture starts again at 60. Colours are therefore distinct for eight pictures
    // of one ledger, those of beginSession() and of refused orders included.
    return QColor::fromHsv(60 + m_pictures++ * 30 % 240, 170, 210);
}

// The whole picture has one colour, so the centre of the printed sheet shows it wherever the
// template crops.
QByteArray VelaOrderLedger::picture(const QColor& colour)
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(colour);
    return VelaRoadClient::encoded(image, "PNG");
}

// Uses up a colour but records no sticker, so nothing of this session enters the tally.
QByteArray VelaOrderLedger::beginSession(const VelaWholeRoad& road)
{
    const QByteArray rovaId = road.login();
    if (rovaId.isEmpty() || !road.kiosk().upload(rovaId, "begun.png", picture(nextColour()), "image/png"))
        return QByteArray();
    return rovaId;
}

QByteArray VelaOrderLedger::send(const VelaWholeRoad& road, const QList<int>& quantities)
{
    const QByteArray rovaId = road.login();
    if (rovaId.isEmpty())
        return QByteArray();
    QJsonObject order;
    // Gathered aside and added to m_stickers only at the end, so that a refusal halfway leaves the
    // ledger as it was, apart from the colours used.
    QList<Sticker> stickers;
    for (int i = 0; i < quantities.size(); ++i) {
        const QString file = QStringLiteral("sticker%1.png").arg(i + 1);
        const QColor colour = nextColour();
        if (!road.kiosk().upload(rovaId, file.toLatin1(), picture(colour), "image/png"))
            return QByteArray();
        order.insert(QStringLiteral("KAV_ZoduvorAvivavoProduct:%1").arg(i + 1),
                     QJsonArray{QJsonObject{{"file", file}, {"cutMode", "circle.svg"}, {"qty", quantities.at(i)}}});
        stickers << Sticker{rovaId, quantities.at(i), colour};
    }
    if (!road.kiosk().sendOrder(rovaId, order))
        return QByteArray();
    m_stickers << stickers;
    m_orders << rovaId;
    return rovaId;
}

QList<QByteArray> VelaOrderLedger::orders() const
{
    return m_orders;
}

// How often the sheets of each sticker were cut along their line; printed counts the printed
// sheets, offTheLine the cut ones farther from their line than the bound.
QList<int> VelaOrderLedger::cutsPerSticker(const VelaTestSimulator& simulator, int& printed, int& offTheLine) const
{
    const QMap<int, QString> sheets = printedSheets(simulator);
    // Keyed by sheet, so a sheet with several qualifying reports counts once, with the last of
    // them by file name.
    QMap<int, QJsonObject> cutSheets;
    for (const QJsonObject& report : cutReports(simulator)) {
        if (report.value("lineCoverage").toDouble() > coveredLine)
            cutSheets.insert(report.value("printerSheet").toInt(), report);
    }
    printed = sheets.size();
    offTheLine = 0;
    QList<int> cuts;
    for (int i = 0; i < m_stickers.size(); ++i)
        cuts << 0;
    for (auto sheet = cutSheets.cbegin(); sheet != cutSheets.cend(); ++sheet) {
        const QColor centre = sheetColour(sheets.value(sheet.key()));
        // No colour means no printed picture for the report, or one that cannot be read; such a
        // cut is credited to no sticker.
        if (!centre.isValid())
            continue;
        for (int i = 0; i < m_stickers.size(); ++i) {
            // The first sticker that matches takes the sheet and the loop ends, so one sheet never
            // counts for two stickers.
            if (colourDistance(centre, m_stickers.at(i).colour) <= colourTolerance) {
                ++cuts[i];
                const double deviation = sheet.value().value("maxDeviationPixels").toDouble();
                // A negative deviation counts as off the line too. The sheet remains a cut copy
                // either way.
                if (deviation < 0 || deviation > VelaWholeRoad::boundPixels)
                    ++offTheLine;
                break;
            }
        }
    }
    return cuts;
}

QColor VelaOrderLedger::sheetColour(const QString& file) const
{
    // A picture is decoded once per path, which keeps repeated tallies cheap. A failed read is not
    // stored, so the next call tries the file again.
    const auto known = m_sheetColours.constFind(file);
    if (known != m_sheetColours.constEnd())
        return *known;
    const QImage picture(file);
    if (picture.isNull())
        return QColor();
    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
    m_sheetColours.insert(file, centre);
    return centre;
}

VelaOrderLedger::Tally VelaOrderLedger::tally(const VelaTestSimulator& simulator) const
{
    Tally tally;
    const QList<int> cuts = cutsPerSticker(simulator, tally.sheetsPrinted, tally.offTheLine);
    for (int i = 0; i < m_stickers.size(); ++i) {
        tally.stickersCut += cuts.at(i);
        const Sticker& sticker = m_stickers.at(i);
        // At most one of the two is above zero: 3 cuts of 2 ordered give twice = 1 and lost = 0,
        // while 1 cut of 2 gives twice = 0 and lost = 1.
        const int twice = qMax(0, cuts.at(i) - sticker.quantity);
        const int lost = qMax(0, sticker.quantity - cuts.at(i));
        tally.copiesCutTwice += twice;
        tally.copiesLost += lost;
        const QString which = QStringLiteral("sticker %1 of order %2 (%3 of %4 copies cut)")
                                  .arg(stickerNumber(i))
                                  .arg(QString::fromLatin1(sticker.order))
                                  .arg(cuts.at(i))
                                  .arg(sticker.quantity);
        if (twice > 0)
            tally.faults << QStringLiteral("copy cut twice: ") + which;
        if (lost > 0)
            tally.faults << QStringLiteral("copy lost: ") + which;
    }
    // Sheets whose cut matched no sticker are in sheetsPrinted but not in stickersCut, so they
    // count as wasted.
    tally.sheetsWasted = tally.sheetsPrinted - tally.stickersCut;
    return tally;
}

// The sticker's number in its order, 1 for the first.
int VelaOrderLedger::stickerNumber(int index) const
{
    // Counts the earlier stickers with the same order id: after an order of two stickers and one
    // of a single sticker, index 1 gives 2 and index 2 gives 1.
    int number = 1;
    for (int i = 0; i < index; ++i) {
        if (m_stickers.at(i).order == m_stickers.at(index).order)
            ++number;
    }
    return number;
}

// Covers the stickers of all accepted orders in sending order, for example "4 sheets printed;
// stickers cut as ordered: 2 of 2, 1 of 1".
QString VelaOrderLedger::describe(const VelaTestSimulator& simulator) const
{
    int printed = 0;
    int offTheLine = 0;
    const QList<int> cuts = cutsPerSticker(simulator, printed, offTheLine);
    QStringList stickers;
    for (int i = 0; i < m_stickers.size(); ++i)
        stickers << QStringLiteral("%1 of %2").arg(cuts.at(i)).arg(m_stickers.at(i).quantity);
    return QStringLiteral("%1 sheets printed; stickers cut as ordered: %2").arg(printed).arg(stickers.join(", "));
}
