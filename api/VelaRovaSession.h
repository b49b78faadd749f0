#pragma once

#include "KAV_ReferenceCountingNode.h"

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
    explicit VelaRovaSession(QObject* parent);
    ~VelaRovaSession() override;

    QString id() const;
    QDateTime validUntil() const;
    // Renews validUntil; nothing expires on it, it is what clients are told.
    void touch();

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void setValues(const QVariantMap& values);
    QVariantMap values() const;

    QString sessionPath() const;
    QString queueFolderPath() const;

    // name must be a plain file name; an existing file of that name is replaced.
    bool storeFile(const QString& name, const QByteArray& bytes);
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

    // Declared first: the constructor computes m_validUntil from it.
    const int m_timeoutSeconds = 600;
    const QString m_id;
    const QString m_sessionPath;
    QDateTime m_validUntil;
    QVariantMap m_values;
    bool m_enqueued = false;
};
