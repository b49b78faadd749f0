#include "VelaPictureCheck.h"

#include "KAV_OutlineCheck.h"
#include "KAV_StickerCutPath.h"
#include "VelaPictureFormat.h"
#include "VelaPictureReader.h"
#include "VelaSheetImage.h"

#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QXmlStreamReader>

namespace {

using Result = VelaPictureCheck::Result;
using Verdict = VelaPictureCheck::Verdict;

// Pictures being decoded at once may take this many MiB together (one larger picture takes all of
// it), so that many uploads checked in parallel stay within a kiosk's memory.
constexpr int decodeBudgetMiB = 160;

QSemaphore& decodeBudget()
{
    static QSemaphore budget(decodeBudgetMiB);
    return budget;
}

// The decode budget a picture takes, in MiB: its pixels, or all of the budget.
int decodeCost(qint64 pixels)
{
    return int(qBound<qint64>(1, pixels * 4 >> 20, decodeBudgetMiB));
}

QString formatName(const QString& format)
{
    return format == QLatin1String("svg") ? QStringLiteral("SVG outline")
                                          : VelaPictureFormat::displayName(format) + " picture";
}

Result refusal(Verdict verdict, const QString& reason)
{
    return Result{verdict, reason};
}

// A JPEG ends with its end-of-image marker after the last scan; libjpeg fills a cut-off scan
// with grey and calls the picture read.
bool jpegEnds(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 4)
        return false;
    uchar* mapped = file.map(0, file.size());
    const QByteArray data =
        mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), int(file.size())) : file.readAll();
    return data.lastIndexOf("\xff\xd9") > data.lastIndexOf("\xff\xda");
}

QString rootElement(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            return reader.name().toString();
    }
    return QString();
}

} // namespace

// The name alone decides: the file is kept and later served under it, and a name that says
// "html" must never hold what a browser would run, whatever type the upload claimed.
QString VelaPictureCheck::expectedFormat(const QString& fileName)
{
    if (fileName.toLower().endsWith(QLatin1String(".svg")))
        return QStringLiteral("svg");
    return VelaPictureFormat::ofFileName(fileName);
}

Result VelaPictureCheck::checkUpload(const QString& path, const QString& fileName)
{
    const QString format = expectedFormat(fileName);
    if (format.isEmpty())
        return refusal(Verdict::WrongFormat, QString("'%1' names no PNG, JPEG, WebP, HEIC or SVG file").arg(fileName));
    if (format == QLatin1String("svg"))
        return checkOutline(path, fileName);
    return checkPicture(path, fileName, format, true);
}

Result VelaPictureCheck::checkReadable(const QString& path, const QString& fileName)
{
    const QString format = expectedFormat(fileName);
    if (format == QLatin1String("svg"))
        return checkOutline(path, fileName);
    return checkPicture(path, fileName, format, false);
}

Result VelaPictureCheck::checkOutline(const QString& path, const QString& fileName)
{
    QFile file(path);
    const QByteArray data =
        file.open(QIODevice::ReadOnly) ? file.read(KAV_OutlineCheck::maximumBytes + 1) : QByteArray();
    const KAV_OutlineCheck::Result check = KAV_OutlineCheck::check(data);
    if (check.verdict == KAV_OutlineCheck::Verdict::Refused)
        return refusal(Verdict::NotCuttable, QString("'%1' cannot be cut as drawn: %2").arg(fileName, check.reason));
    if (!check || rootElement(data) != QLatin1String("svg"))
        return refusal(Verdict::Incomplete, QString("'%1' is not a complete SVG outline").arg(fileName));
    return Result();
}

Result VelaPictureCheck::checkTracedCut(const QString& path, const QString& fileName, const QString& cutMode,
                                        int cutIncrease)
{
    // The picture in full and the canvas it is traced on, with the filters' copies of it.
    const QSize picture = VelaPictureReader(path).size();
    const QSize canvas = VelaSheetImage::printSize();
    const int cost = decodeCost(qint64(qMax(0, picture.width())) * qMax(0, picture.height())
                                + qint64(canvas.width()) * canvas.height() * 4);
    decodeBudget().acquire(cost);
    const qint64 commands = KAV_StickerCutPath(path, cutMode, cutIncrease, canvas).cutCommandCount();
    decodeBudget().release(cost);
    if (commands <= KAV_OutlineCheck::maximumCutCommands)
        return Result();
    return refusal(Verdict::NotCuttable,
                   QString("'%1' traced for the cut mode '%2' needs more than %3 knife commands")
                       .arg(fileName, cutMode)
                       .arg(KAV_OutlineCheck::maximumCutCommands));
}

Result VelaPictureCheck::checkPicture(const QString& path, const QString& fileName, const QString& format, bool decode)
{
    VelaPictureReader reader(path);
    const QString found = reader.format();
    if (found.isEmpty() || found == QLatin1String("svg") || found == QLatin1String("svgz"))
        return refusal(Verdict::Incomplete, QString("'%1' is not a readable picture").arg(fileName));
    if (found != format)
        return refusal(Verdict::WrongFormat,
                       QString("'%1' holds a %2, not a %3").arg(fileName, formatName(found), formatName(format)));
    const QSize size = reader.size();
    if (!size.isValid())
        return refusal(Verdict::Incomplete, QString("'%1' is not a readable %2").arg(fileName, formatName(format)));
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > VelaSheetImage::maximumPixels)
        return refusal(
            Verdict::TooManyPixels,
            QString("'%1' has more than %2 megapixels").arg(fileName).arg(VelaSheetImage::maximumPixels / 1000000));
    if (!decode)
        return Result();

    // libjpeg reads every scan even when it scales down, at a fraction of the memory.
    const qint64 reduction = reader.decodesReduced() ? 8 : 1;
    const int cost = decodeCost(pixels / (reduction * reduction));
    decodeBudget().acquire(cost);
    const bool decoded = !reader.read(int(reduction)).isNull();
    decodeBudget().release(cost);
    if (!decoded || (format == QLatin1String("jpeg") && !jpegEnds(path)))
        return refusal(Verdict::Incomplete, QString("'%1' is not a complete %2").arg(fileName, formatName(format)));
    return Result();
}
