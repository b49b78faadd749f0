#pragma once

#include "KAV_ReferenceCountingNode.h"
#include "VelaClock.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// One client's print job in the making: a folder named after the session id in the session
// directory that collects the uploaded files and "order.json", and is finally moved into the
// queue directory. Destroying the session deletes its folder unless it went to the queue.
class VelaRovaSession : public QObject, public KAV_ReferenceCountingNode
{
    Q_OBJECT

public:
    // The session goes by clock's time (the system clock when none is given).
    explicit VelaRovaSession(QObject* parent, const VelaClock* clock = nullptr);
    ~VelaRovaSession() override;

    QString id() const;
    QDateTime validUntil() const;
    // Renews validUntil. An idle session expires some time after it (VelaSessionList).
    void touch();

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void setValues(const QVariantMap& values);
    QVariantMap values() const;

    // Who opened the session: the digest of its client's key (empty for an internal session) and
    // whether its account is an operator's. Set once, before the session is listed.
    void setOpenedBy(const QString& clientKeyDigest, bool operatorAccount);
    QString clientKeyDigest() const;
    bool isOperator() const;

    QString sessionPath() const;
    QString queueFolderPath() const;

    // name must be a plain file name; an existing file of that name is replaced.
    bool storeFile(const QString& name, const QByteArray& bytes);
    // Gives a file already written into the session folder sessionPath (an upload's body) the
    // plain file name name, replacing a file of that name at once; writtenFile is gone afterwards
    // either way. Touches no session: for the worker threads.
    static bool adoptFile(const QString& sessionPath, const QString& name, const QString& writtenFile);
    bool removeFile(const QString& name);
    // Records the order as the value "order" and as "order.json"; false when the file could not
    // be written completely.
    bool setOrder(const QVariantList& order);
    // Moves the session folder into the queue directory, once. True when the folder is there;
    // after a failed move the session keeps its folder and may try again.
    bool enqueue();
    bool isEnqueued() const;

private:
    static QString newSessionId();
    QDateTime now() const;

    // Declared first: the constructor computes m_validUntil from them.
    const int m_timeoutSeconds = 600;
    const VelaClock* const m_clock;
    const QString m_id;
    const QString m_sessionPath;
    QDateTime m_validUntil;
    QVariantMap m_values;
    QString m_clientKeyDigest;
    bool m_operator = false;
    bool m_enqueued = false;
};
