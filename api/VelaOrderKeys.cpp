/*
 * Recognizes an order that is sent again under its key. The main index maps a key digest to an
 * entry, and a second one maps an order's name back to its key digest; it holds named orders only.
 * A claim adds an entry without an order name, and settle either fills in the name or removes the
 * entry, so each claim that returned New needs its settle. Entries for orders from earlier runs
 * come from the record files in the queue folders, and the presence of those files decides whether
 * an entry still counts.
 */
#include "VelaOrderKeys.h"

#include "VelaQueueFolders.h"
#include "VelaSettings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

const QString VelaOrderKeys::recordFile = QStringLiteral(".orderkey");

namespace {

const QLatin1String finished(".done");
// A record takes 226 bytes: three digests of 64 characters, the JSON around them and the newline.
// A longer file is read only this far.
constexpr int recordBytesRead = 1024;
// The index is swept of orders gone under retention whenever it has doubled since the last sweep,
// but not below this size.
constexpr int smallestSweptIndex = 64;

QByteArray digest(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

QByteArray keyDigest(const QByteArray& client, const QString& key)
{
    // The client digest is hex and holds no newline, so the separator keeps the two parts apart.
    // Equal keys of two clients give different digests.
    return digest(client + '\n' + key.toLatin1());
}

bool isDigest(const QByteArray& text)
{
    constexpr int sha256HexLength = 64;
    return text.size() == sha256HexLength;
}

} // namespace

QString VelaOrderKeys::parse(const QString& headerValue)
{
    QString key = headerValue.trimmed();
    // At least two characters are needed, so that a lone quote is not taken for both ends of a
    // quoted string; the loop below refuses it. The text abc gives the same key with or without
    // quotes.
    if (key.size() >= 2 && key.startsWith(QLatin1Char('"')) && key.endsWith(QLatin1Char('"')))
        key = key.mid(1, key.size() - 2);
    // The length is measured without the quotes, so 255 characters between quotes still pass.
    if (key.isEmpty() || key.size() > maximumKeyLength)
        return QString();
    for (const QChar c : qAsConst(key)) {
        // Space is 0x20 and falls just outside the range. With inner quotes and backslashes
        // refused, no escapes have to be undone.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return QString();
    }
    return key;
}

QByteArray VelaOrderKeys::Ticket::record() const
{
    // readIndex looks the fields up by these names, so a renamed field would make it pass over the
    // records already on disk.
    const QJsonObject fields{{"client", QString::fromLatin1(client)},
                             {"key", QString::fromLatin1(key)},
                             {"order", QString::fromLatin1(order)}};
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

VelaOrderKeys::Ticket VelaOrderKeys::ticket(const QString& login, const QString& clientKeyDigest, const QString& key,
                                            const QByteArray& orderJson)
{
    const QByteArray client = digest(login.toUtf8() + '\n' + clientKeyDigest.toUtf8());
    return {client, keyDigest(client, key), digest(orderJson)};
}

VelaOrderKeys::Seen VelaOrderKeys::claim(const Ticket& ticket)
{
    readIndex();
    const Seen seen = compare(ticket.key, ticket.order);
    // The entry goes in at once, without an order name, so a second request under the key gets
    // InProgress while the first one's files are being checked.
    if (seen == Seen::New)
        add(ticket.key, {QString(), ticket.client, ticket.order});
    return seen;
}

void VelaOrderKeys::settle(const Ticket& ticket, const QString& order)
{
    const auto entry = m_entries.find(ticket.key);
    // An order without a key is settled too, with an empty ticket that matches no entry. An entry
    // that already has its order keeps it.
    if (entry == m_entries.end() || !entry->order.isEmpty())
        return;
    if (order.isEmpty()) {
        m_entries.erase(entry);
        return;
    }
    entry->order = order;
    m_keyOfOrder.insert(order, ticket.key);
    pruneWhenGrown();
}

VelaOrderKeys::Seen VelaOrderKeys::seenInOrder(const QString& order, const QString& key, const QByteArray& orderJson)
{
    readIndex();
    // The session has ended, so the client digest comes from the stored entry. Hashing it with the
    // key sent must give the stored key digest again, or the order was not sent under that key.
    const QByteArray keyOfOrder = m_keyOfOrder.value(order);
    if (keyOfOrder.isEmpty() || keyDigest(m_entries.value(keyOfOrder).client, key) != keyOfOrder)
        return Seen::New;
    return compare(keyOfOrder, digest(orderJson));
}

// Read again when the queue directory is another than the one read; claims under way stay.
void VelaOrderKeys::readIndex()
{
    const QString directory = VelaSettings::instance()->queueDirectory();
    if (m_read && directory == m_directory)
        return;
    m_read = true;
    m_directory = directory;
    // A copy of the keys is walked, because drop changes the hash during the loop.
    const QList<QByteArray> keys = m_entries.keys();
    for (const QByteArray& key : keys) {
        if (!m_entries.value(key).order.isEmpty())
            drop(key);
    }
    for (const QString& name : VelaQueueFolders(directory).names()) {
        QFile file(directory + QLatin1Char('/') + name + QLatin1Char('/') + recordFile);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject record = QJsonDocument::fromJson(file.read(recordBytesRead)).object();
        const QByteArray key = record.value("key").toString().toLatin1();
        // Both "17" and "17.done" are entered as order "17", the name that isQueued builds its two
        // paths from.
        const Entry entry{name.endsWith(finished) ? name.left(name.size() - finished.size()) : name,
                          record.value("client").toString().toLatin1(), record.value("order").toString().toLatin1()};
        // A key already present wins, so a claim under way is not overwritten by a record from
        // disk.
        if (isDigest(key) && isDigest(entry.client) && isDigest(entry.orderDigest) && !m_entries.contains(key))
            add(key, entry);
    }
    m_sizeAfterPrune = m_entries.size();
}

void VelaOrderKeys::add(const QByteArray& key, const Entry& entry)
{
    m_entries.insert(key, entry);
    if (!entry.order.isEmpty())
        m_keyOfOrder.insert(entry.order, key);
}

void VelaOrderKeys::drop(const QByteArray& key)
{
    m_keyOfOrder.remove(m_entries.take(key).order);
}

// The record is looked for where the order waits and where it is kept once finished: nothing
// else tells that retention or the operator has deleted it.
bool VelaOrderKeys::isQueued(const Entry& entry) const
{
    const QString folder = m_directory + QLatin1Char('/') + entry.order;
    const QString record = QLatin1Char('/') + recordFile;
    return QFileInfo::exists(folder + record) || QFileInfo::exists(folder + finished + record);
}

VelaOrderKeys::Seen VelaOrderKeys::compare(const QByteArray& key, const QByteArray& orderDigest)
{
    const auto entry = m_entries.constFind(key);
    if (entry == m_entries.constEnd())
        return Seen::New;
    // This test must come before isQueued: a claim has no folder yet and would be dropped as gone.
    if (entry->order.isEmpty())
        return Seen::InProgress;
    if (!isQueued(*entry)) {
        drop(key);
        return Seen::New;
    }
    return entry->orderDigest == orderDigest ? Seen::Same : Seen::Different;
}

void VelaOrderKeys::pruneWhenGrown()
{
    // With nothing left after the last sweep the next comes at 64 entries, with 50 left at 100.
    // This keeps the file lookups for every named entry rare.
    if (m_entries.size() < qMax(smallestSweptIndex, 2 * m_sizeAfterPrune))
        return;
    const QList<QByteArray> keys = m_entries.keys();
    for (const QByteArray& key : keys) {
        const Entry entry = m_entries.value(key);
        if (!entry.order.isEmpty() && !isQueued(entry))
            drop(key);
    }
    m_sizeAfterPrune = m_entries.size();
}
