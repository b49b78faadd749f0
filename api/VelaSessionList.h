#pragma once

#include "KAV_ReferenceCountingList.h"
#include "VelaCredentials.h"
#include "VelaRovaSession.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The live sessions of the API, each holding one reference, guarded by a reader/writer lock.
// Destroying the list releases them, which deletes the folders that did not reach the queue.
class VelaSessionList : public QObject
{
    Q_OBJECT

public:
    // sessionParent becomes the parent object of every session.
    explicit VelaSessionList(QObject* sessionParent);
    ~VelaSessionList() override;

    // Checks the login unless checkLogin is false (internal jobs), copies the existing files among
    // files into the new folder and returns the session, which only the list holds a reference on.
    VelaRovaSession* create(const QVariantMap& request, const QStringList& files, bool checkLogin);
    // The session with a reference taken for the caller, who releases it before answering.
    VelaRovaSession* find(const QString& id);
    bool remove(const QString& id);
    // Moves the session's folder into the queue under the lock. On success the session is removed
    // and sessionEnqueued emitted; on failure it stays as it was.
    bool enqueue(VelaRovaSession* session);
    // Moves an internal job or a reprint into the queue like an order; order, when given, is
    // recorded first. A session that does not reach the queue is dropped with its folder. session
    // must not be null.
    bool enqueueJob(VelaRovaSession* session, const QVariantList& order);

signals:
    void sessionEnqueued(QString sessionId);

private:
    QObject* const m_sessionParent;
    KAV_ReferenceCountingList<VelaRovaSession> m_sessions;
    QReadWriteLock m_lock;
    VelaCredentials m_credentials;
};
