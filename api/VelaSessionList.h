#pragma once

#include "KAV_ReferenceCountingList.h"
#include "VelaCredentials.h"
#include "VelaRovaSession.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

class VelaClock;
class VelaMetricFamily;

// The live sessions of the API, each holding one reference, guarded by a reader/writer lock.
// Destroying the list releases them, which deletes the folders that did not reach the queue.
// Abandoned sessions do not fill the disk: one left idle for an hour past its validUntil is
// removed with its folder, and of more than maxSessions the longest-idle goes first. Of the
// sessions opened with one client's key, at most maxSessionsPerClient live at once: a new one
// ends that key's longest-idle, so that the holder of a key cannot end the sessions of others.
class VelaSessionList : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxSessions = 1000;
    static constexpr int maxSessionsPerClient = 32;
    static constexpr int expiryGraceSeconds = 3600;

    // sessionParent becomes the parent object of every session; clock is the time they go by.
    VelaSessionList(QObject* sessionParent, const VelaClock& clock);
    ~VelaSessionList() override;

    // Checks the login unless checkLogin is false (internal jobs), then open()s the session.
    VelaRovaSession* create(const QVariantMap& request, const QStringList& files, bool checkLogin);
    // The two halves of create()'s login check, for a check that runs off the main thread:
    // what the credentials say about the request's login and key, and the log line of a refusal.
    VelaCredentials::LoginCheck prepareLogin(const QVariantMap& request);
    static void loginRefused(const QVariantMap& request);
    // A session for a login already checked (check as prepareLogin() made it; an empty one for an
    // internal job): copies the existing files among files into the new folder and returns the
    // session, which only the list holds a reference on.
    VelaRovaSession* open(const QVariantMap& request, const QStringList& files,
                          const VelaCredentials::LoginCheck& check);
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

    // Removes the sessions idle for longer than the grace period after their validUntil.
    void removeExpired();

signals:
    void sessionEnqueued(QString sessionId);

private:
    // Ends the longest-idle session when a new one would pass a cap: the client's, then the list's.
    void makeRoom(const QString& clientKeyDigest);
    void removeLongestIdle(const QString& clientKeyDigest);

    QObject* const m_sessionParent;
    const VelaClock& m_clock;
    QTimer m_expiryTimer;
    KAV_ReferenceCountingList<VelaRovaSession> m_sessions;
    QReadWriteLock m_lock;
    VelaCredentials m_credentials;
    VelaMetricFamily& m_accepted;
};
