#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The client order keys ("Idempotency-Key") of the orders in the queue, so that an order sent
// again under its key is answered as the first one was instead of being queued twice. A key counts
// within one client, the login and access key of the session that sent it: another client's equal
// key is another order. The key is outside input and never becomes a name: each keyed order's
// folder holds a record of digests (recordFile), which lives and dies with the order, and the
// index of the records is read from the queue directory once, when first needed, and kept here
// afterwards. For the main thread only.
class VelaOrderKeys
{
public:
    static constexpr int maximumKeyLength = 255;
    // A hidden name, so that printing a finished order again does not copy it.
    static const QString recordFile;

    // The key a header value names: the value itself, or the text of a quoted string as
    // structured header fields write it; empty when that is not 1 to maximumKeyLength visible
    // ASCII characters.
    static QString parse(const QString& headerValue);

    // One keyed order as its record keeps it: digests of the client, of the key within the
    // client and of the order's JSON in the API's indented form.
    struct Ticket
    {
        QByteArray client;
        QByteArray key;
        QByteArray order;

        // The record's bytes, for recordFile in the order's folder.
        QByteArray record() const;
    };
    static Ticket ticket(const QString& login, const QString& clientKeyDigest, const QString& key,
                         const QByteArray& orderJson);

    enum class Seen {
        // No order holds the key: the ticket is claimed until settle().
        New,
        // An order of the key holds the same order.
        Same,
        // An order of the key holds another order.
        Different,
        // The key's first order is still being taken.
        InProgress,
    };
    Seen claim(const Ticket& ticket);
    // What became of a claimed ticket: the order's name when it reached the queue, empty when not.
    void settle(const Ticket& ticket, const QString& order);
    // Whether order, the name of an order in the queue, was sent under key with orderJson; New
    // when it was not sent under that key (or is not in the queue any more). Claims nothing.
    Seen seenInOrder(const QString& order, const QString& key, const QByteArray& orderJson);

private:
    struct Entry
    {
        QString order; // empty while the first order is being taken
        QByteArray client;
        QByteArray orderDigest;
    };

    void readIndex();
    void add(const QByteArray& key, const Entry& entry);
    void drop(const QByteArray& key);
    bool isQueued(const Entry& entry) const;
    Seen compare(const QByteArray& key, const QByteArray& orderDigest);
    void pruneWhenGrown();

    QString m_directory;
    bool m_read = false;
    QHash<QByteArray, Entry> m_entries;
    QHash<QString, QByteArray> m_keyOfOrder;
    int m_sizeAfterPrune = 0;
};
