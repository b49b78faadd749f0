#include "VelaOrderCheck.h"

#include "KAV_StickerCutPath.h"
#include "VelaFileName.h"
#include "VelaPictureCheck.h"
#include "VelaPictureFormat.h"
#include "VelaSettings.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace {

bool inFolder(const QString& folder, const QString& name)
{
    return VelaFileName::isPlain(name) && QFileInfo(folder + QDir::separator() + name).isFile();
}

} // namespace

// A whole number of copies, as JSON gives it (a number, or a text of digits); a million copies
// would hold the machine for weeks, a negative number means nothing.
QString VelaOrderCheck::quantityProblem(const QVariant& qty, int maximum)
{
    bool whole = false;
    const double number = qty.toDouble(&whole);
    const bool numeric = qty.type() == QVariant::Double || qty.type() == QVariant::Int
        || qty.type() == QVariant::LongLong || qty.type() == QVariant::String;
    // The range first: a number beyond any integer type must not be converted to find out.
    if (numeric && whole && number >= 1 && number <= maximum && number == std::floor(number))
        return QString();
    return QString("qty must be a whole number from 1 to %1, not '%2'").arg(maximum).arg(qty.toString());
}

QString VelaOrderCheck::problem(const QVariantList& order, const QString& folder)
{
    for (const QVariant& product : order) {
        const QVariantMap products = product.toMap();
        for (const QVariant& entries : products) {
            for (const QVariant& entry : entries.toList()) {
                const QString found = entryProblem(entry.toMap(), folder);
                if (!found.isEmpty())
                    return found;
            }
        }
    }
    return QString();
}

// Entries are read as the order's execution reads them: a picture or outline by the end of its
// name, an outline named by a picture's cut mode in the folder or among the templates.
QString VelaOrderCheck::entryProblem(const QVariantMap& entry, const QString& folder)
{
    if (entry.contains("qty")) {
        const QString problem = quantityProblem(entry.value("qty"), VelaSettings::instance()->maxQuantity());
        if (!problem.isEmpty())
            return problem;
    }
    const QString file = entry.value("file").toString();
    if (file.isEmpty())
        return QString();
    if (!inFolder(folder, file))
        return QString("the session holds no file '%1'").arg(file);
    const bool picture = VelaPictureFormat::isPictureName(file);
    if (picture || file.toLower().endsWith("svg")) {
        const VelaPictureCheck::Result readable =
            VelaPictureCheck::checkReadable(folder + QDir::separator() + file, file);
        if (!readable)
            return readable.reason;
    }
    const QString cutMode = entry.value("cutMode").toString();
    // An outline the cut mode names is cut like one the order names itself.
    if (picture && cutMode.toLower().endsWith("svg") && inFolder(folder, cutMode)) {
        const VelaPictureCheck::Result cuttable =
            VelaPictureCheck::checkReadable(folder + QDir::separator() + cutMode, cutMode);
        if (!cuttable)
            return cuttable.reason;
    }
    if (picture && KAV_StickerCutPath::isTracedCutMode(cutMode)) {
        const int increase = entry.value("cutIncrease", VelaSettings::instance()->stickerCutIncrease()).toInt();
        const VelaPictureCheck::Result traced =
            VelaPictureCheck::checkTracedCut(folder + QDir::separator() + file, file, cutMode, increase);
        if (!traced)
            return traced.reason;
    }
    if (picture && cutMode.contains(".svg") && !inFolder(folder, cutMode)
        && !(VelaFileName::isPlain(cutMode) && QFileInfo(":/templates/" + cutMode).isFile()))
        return QString("the session holds no outline '%1' and there is no such template").arg(cutMode);
    return QString();
}
