/*
 * Records what became of the copies of an order, so that an interrupted order can resume where it
 * stood. Loading lays out the copies the jobs call for, then overlays the stored outcome on those
 * that still match. Changes to a copy stay in memory until the progress is saved. The sequence of
 * the copies is also the working order, since the search for the next one runs from the front.
 */
#include "VelaOrderProgress.h"

#include "VelaDurable.h"
#include "VelaQueueLog.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

const QString VelaOrderProgress::fileName = QStringLiteral("progress.json");

namespace {
struct StateName
{
    VelaOrderProgress::State state;
    const char* name;
};

// Both conversions use this table, and its names are what the file holds. If one is renamed,
// copies stored under the old name load as pending.
constexpr StateName stateNames[] = {
    {VelaOrderProgress::State::Pending, "pending"},
    {VelaOrderProgress::State::Printed, "printed"},
    {VelaOrderProgress::State::Cut, "cut"},
    {VelaOrderProgress::State::Failed, "failed"},
};

// A file that cannot be opened, broken JSON and a document that is no object all give an empty
// object, which load takes as nothing stored.
QJsonObject readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(velaQueue, "CutterQueue: progress file '%s' cannot be read (%s), the order starts afresh",
                  qUtf8Printable(path), qUtf8Printable(error.errorString()));
        return QJsonObject();
    }
    return document.object();
}

// The picture's name is compared too, so a copy does not inherit the outcome of another picture
// that held the same place in the order. A missing copy number reads as 0 and matches nothing,
// since the numbers start at 1.
bool sameCopy(const QJsonObject& stored, const VelaOrderProgress::Copy& copy)
{
    return stored.value(QStringLiteral("sticker")).toInt() == copy.sticker
        && stored.value(QStringLiteral("copy")).toInt() == copy.copy
        && stored.value(QStringLiteral("file")).toString() == copy.file;
}
}

VelaOrderProgress VelaOrderProgress::load(const QString& folder, const QString& orderId, const QList<StickerJob>& jobs)
{
    VelaOrderProgress progress;
    progress.m_folder = folder;
    progress.m_orderId = orderId;
    for (int sticker = 0; sticker < jobs.size(); ++sticker) {
        const StickerJob& job = jobs.at(sticker);
        // Jobs with quantities 2 and 1 give the sticker and copy pairs 0/1, 0/2 and 1/1; a
        // quantity of 0 or less gives none.
        for (int number = 1; number <= job.quantity; ++number) {
            Copy copy;
            copy.sticker = sticker;
            copy.copy = number;
            copy.file = QFileInfo(job.imageFile).fileName();
            progress.m_copies.append(copy);
        }
    }

    const QString path = folder + QLatin1Char('/') + fileName;
    const QJsonObject stored = readObject(path);
    if (stored.isEmpty())
        return progress;
    if (stored.value(QStringLiteral("order")).toString() != orderId) {
        qCDebug(velaQueue, "CutterQueue: progress file '%s' belongs to another order, the order starts afresh",
                qUtf8Printable(path));
        return progress;
    }
    const QJsonArray copies = stored.value(QStringLiteral("copies")).toArray();
    // The jobs decide which copies exist: a stored entry without a counterpart is dropped, and a
    // copy without an entry stays as created. Of duplicate entries the first counts.
    for (Copy& copy : progress.m_copies) {
        for (const QJsonValue& value : copies) {
            const QJsonObject entry = value.toObject();
            if (!sameCopy(entry, copy))
                continue;
            copy.state = stateFromName(entry.value(QStringLiteral("state")).toString());
            copy.sheets = entry.value(QStringLiteral("sheets")).toInt();
            copy.rejected = entry.value(QStringLiteral("rejected")).toInt();
            copy.reason = entry.value(QStringLiteral("reason")).toString();
            copy.knifeCommands = entry.value(QStringLiteral("knifeCommands")).toInt();
            break;
        }
    }
    return progress;
}

bool VelaOrderProgress::save() const
{
    QJsonArray copies;
    for (const Copy& copy : m_copies) {
        QJsonObject entry{{QStringLiteral("sticker"), copy.sticker}, {QStringLiteral("copy"), copy.copy},
                          {QStringLiteral("file"), copy.file},       {QStringLiteral("state"), stateName(copy.state)},
                          {QStringLiteral("sheets"), copy.sheets},   {QStringLiteral("rejected"), copy.rejected}};
        if (!copy.reason.isEmpty())
            entry.insert(QStringLiteral("reason"), copy.reason);
        if (copy.knifeCommands > 0)
            entry.insert(QStringLiteral("knifeCommands"), copy.knifeCommands);
        copies.append(entry);
    }
    QJsonObject document{{QStringLiteral("order"), m_orderId}, {QStringLiteral("copies"), copies}};
    if (!m_failure.isEmpty())
        document.insert(QStringLiteral("failure"), m_failure);

    const QString path = m_folder + QLatin1Char('/') + fileName;
    QSaveFile file(path);
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    // The text goes to a temporary file that replaces the old one only on commit, so a failure in
    // any of the three steps leaves the previous progress in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        qCWarning(velaQueue, "CutterQueue: progress file '%s' cannot be written: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    // The file's data is on disk; its name is once the folder is.
    return VelaDurable::syncDirectory(m_folder);
}

int VelaOrderProgress::nextCopy() const
{
    // Printed is not an end state: for the states cut, printed, pending the result is 1, so a copy
    // whose cut was not recorded comes up again. The result is a position for at, not a copy
    // number, and callers must test for -1 before using it.
    for (int i = 0; i < m_copies.size(); ++i) {
        const State state = m_copies.at(i).state;
        if (state != State::Cut && state != State::Failed)
            return i;
    }
    return -1;
}

int VelaOrderProgress::count() const
{
    return m_copies.size();
}

VelaOrderProgress::Copy& VelaOrderProgress::at(int index)
{
    return m_copies[index];
}

const VelaOrderProgress::Copy& VelaOrderProgress::at(int index) const
{
    return m_copies.at(index);
}

QString VelaOrderProgress::failure() const
{
    return m_failure;
}

void VelaOrderProgress::setFailure(const QString& reason)
{
    m_failure = reason;
}

QString VelaOrderProgress::stateName(State state)
{
    for (const StateName& entry : stateNames) {
        if (entry.state == state)
            return QString::fromLatin1(entry.name);
    }
    return QString();
}

VelaOrderProgress::State VelaOrderProgress::stateFromName(const QString& name)
{
    for (const StateName& entry : stateNames) {
        if (name == QLatin1String(entry.name))
            return entry.state;
    }
    return State::Pending;
}
