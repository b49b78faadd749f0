/*
 * Answers questions about one order from the files in its folder, read anew at each call; the
 * object itself holds only the path. The operator's marks are files whose mere presence counts.
 * describe takes the copies from progress.json and, when that yields none, works them out from
 * order.json; both lists use the same keys, so one loop can sum up either. Missing or malformed
 * JSON reads as an empty document, not as an error.
 */
#include "VelaOrderFolder.h"

#include "VelaPictureFormat.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

const QString VelaOrderFolder::heldMark = QStringLiteral("held");
const QString VelaOrderFolder::cancelledMark = QStringLiteral("cancelled");
// Compared with the reasons stored in progress.json: if the wording changes, copies cancelled
// under the old one are shown as failed.
const QString VelaOrderFolder::cancelledReason = QStringLiteral("cancelled by the operator");

namespace {

QJsonDocument readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonDocument();
    return QJsonDocument::fromJson(file.readAll());
}

bool writeMark(const QString& path)
{
    // Opening for writing creates an empty file. A mark already there is not opened, so marking
    // twice succeeds and leaves it untouched.
    QFile mark(path);
    return mark.exists() || mark.open(QIODevice::WriteOnly);
}

// The products of an order file: its array, or its one object.
QJsonArray products(const QJsonDocument& order)
{
    // object() of an empty document is an empty object, so an unreadable order yields one product
    // without entries.
    return order.isArray() ? order.array() : QJsonArray{order.object()};
}

} // namespace

VelaOrderFolder::VelaOrderFolder(const QString& path)
    : m_path(path)
{
}

QString VelaOrderFolder::file(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

bool VelaOrderFolder::isHeld() const
{
    return QFile::exists(file(heldMark));
}

bool VelaOrderFolder::setHeld(bool held) const
{
    if (held)
        return writeMark(file(heldMark));
    // Releasing an order that is not held succeeds, as there is nothing to remove.
    return !isHeld() || QFile::remove(file(heldMark));
}

bool VelaOrderFolder::isCancelled() const
{
    return QFile::exists(file(cancelledMark));
}

bool VelaOrderFolder::markCancelled() const
{
    return writeMark(file(cancelledMark));
}

QString VelaOrderFolder::kind() const
{
    const QJsonArray list = products(readJson(file("order.json")));
    for (const QJsonValue& product : list) {
        const QJsonObject entries = product.toObject();
        // Each value of a product is taken as a list of file entries; its key is not looked at.
        // The first matching name decides, and it has to match exactly: "Testprint.jpg" leaves the
        // order a customer's.
        for (const QJsonValue& entryList : entries) {
            for (const auto& entry : entryList.toArray()) {
                const QString name = entry.toObject().value("file").toString();
                if (name == "testprint.jpg")
                    return QStringLiteral("test print");
                if (name == "calibration.png")
                    return QStringLiteral("calibration sheet");
            }
        }
    }
    return QStringLiteral("customer");
}

QVariantMap VelaOrderFolder::describe() const
{
    QVariantList copies = copiesFromProgress();
    if (copies.isEmpty())
        copies = copiesFromOrder();
    int sheets = 0;
    int done = 0;
    for (const QVariant& copy : qAsConst(copies)) {
        const QVariantMap entry = copy.toMap();
        sheets += entry.value("sheets").toInt();
        const QString state = entry.value("state").toString();
        // The end states count as done: a cut, a failed and a pending copy give 2. "cancelled"
        // needs its own test, as copiesFromProgress has already put it in place of "failed".
        done += state == "cut" || state == "failed" || state == "cancelled" ? 1 : 0;
    }
    return {
        {"kind", kind()}, {"copies", copies.size()}, {"copyStates", copies}, {"sheets", sheets}, {"copiesDone", done}};
}

QVariantList VelaOrderFolder::copiesFromProgress() const
{
    QVariantList copies;
    const QJsonArray stored = readJson(file("progress.json")).object().value("copies").toArray();
    for (const QJsonValue& value : stored) {
        const QJsonObject entry = value.toObject();
        const QString reason = entry.value("reason").toString();
        QString state = entry.value("state").toString();
        // The progress file has a cancelled copy as "failed" with the operator's reason; only the
        // two together make it cancelled.
        if (state == "failed" && reason == cancelledReason)
            state = QStringLiteral("cancelled");
        // Three sheets for a copy that is cut give 2 lost, for a failed one 3. qMax keeps a
        // printed copy with no sheets recorded at 0 instead of -1.
        const int sheets = entry.value("sheets").toInt();
        // The sheet of a copy printed or cut is its last one; every other was lost or rejected.
        const int kept = state == "cut" || state == "printed" ? 1 : 0;
        QVariantMap copy{{"copy", copies.size() + 1},
                         {"file", entry.value("file").toString()},
                         {"state", state},
                         {"sheets", sheets},
                         {"lost", qMax(0, sheets - kept)}};
        if (!reason.isEmpty())
            copy.insert("reason", reason);
        copies.append(copy);
    }
    return copies;
}

// Before the queue has begun the order: one copy per quantity of each sticker's picture.
QVariantList VelaOrderFolder::copiesFromOrder() const
{
    QVariantList copies;
    const QJsonArray list = products(readJson(file("order.json")));
    for (const QJsonValue& product : list) {
        const QJsonObject entries = product.toObject();
        for (const QJsonValue& entryList : entries) {
            // Of several pictures in a list the last one counts, with its own quantity. A list
            // without a picture, such as one with only an outline, stays at quantity 0 and adds no
            // copy.
            QString picture;
            int quantity = 0;
            for (const auto& value : entryList.toArray()) {
                const QJsonObject entry = value.toObject();
                if (!VelaPictureFormat::isPictureName(entry.value("file").toString()))
                    continue;
                picture = entry.value("file").toString();
                // A qty that is missing or no whole number counts as 1; 0 or less yields no copy.
                quantity = entry.value("qty").toInt(1);
            }
            for (int i = 0; i < quantity; ++i)
                copies.append(QVariantMap{
                    {"copy", copies.size() + 1}, {"file", picture}, {"state", "pending"}, {"sheets", 0}, {"lost", 0}});
        }
    }
    return copies;
}
