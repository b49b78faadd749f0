/*
 * Keeps the API's sessions from login until they are logged out, queued, expired or pushed out by
 * a cap. A session comes in through create(), or through prepareLogin() and then open(); either
 * way open() first drops expired sessions and makes room. All access to the list goes through
 * m_lock, which is not recursive: methods that pick sessions to end collect their ids under a read
 * lock, let go of it and then call remove(), which takes the write lock.
 */
#include "VelaSessionList.h"

#include "VelaApiLog.h"
#include "VelaClock.h"
#include "VelaMetricsRegistry.h"

#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QWriteLocker>
#include <QtDebug>

namespace {

constexpr int expiryCheckMsec = 60 * 1000;

} // namespace

VelaSessionList::VelaSessionList(QObject* sessionParent, const VelaClock& clock)
    : m_sessionParent(sessionParent)
    , m_clock(clock)
    , m_accepted(
          VelaMetricsRegistry::instance().counter("vela_orders_accepted_total", "Orders that entered the queue."))
{
    connect(&m_expiryTimer, &QTimer::timeout, this, &VelaSessionList::removeExpired);
    m_expiryTimer.start(expiryCheckMsec);
}

VelaSessionList::~VelaSessionList()
{
    QWriteLocker lock(&m_lock);
    m_sessions.clear();
}

VelaRovaSession* VelaSessionList::create(const QVariantMap& request, const QStringList& files, bool checkLogin)
{
    // Runs for internal jobs too, so they leave the same log line; its result counts only when
    // checkLogin is set.
    const VelaCredentials::LoginCheck check = prepareLogin(request);
    if (!checkLogin)
        return open(request, files, VelaCredentials::LoginCheck());
    if (!VelaCredentials::accepts(check, request.value("password").toString())) {
        loginRefused(request);
        return nullptr;
    }
    return open(request, files, check);
}

VelaCredentials::LoginCheck VelaSessionList::prepareLogin(const QVariantMap& request)
{
    const QString login = request.value("login").toString();
    // A fixed run of asterisks: not even the length of a secret reaches the log.
    qCDebug(velaApi, "VelaRovaServer::createSession('%s','%s','%s')", qUtf8Printable(login), "********", "********");
    return m_credentials.prepareLogin(login, request.value("apiAccessKey").toString());
}

void VelaSessionList::loginRefused(const QVariantMap& request)
{
    qCWarning(velaApi, "VelaRovaServer::createSession('%s') Invalid Login",
              qUtf8Printable(request.value("login").toString()));
}

VelaRovaSession* VelaSessionList::open(const QVariantMap& request, const QStringList& files,
                                       const VelaCredentials::LoginCheck& check)
{
    // Expired sessions go first so that they do not count towards the caps in makeRoom().
    removeExpired();
    makeRoom(check.clientKeyDigest);
    auto* session = new VelaRovaSession(m_sessionParent, &m_clock);
    QVariantMap values = request;
    // The session keeps what the client said about itself, never its secrets.
    values.remove("password");
    values.remove("apiAccessKey");
    session->setValues(values);
    session->setValue("client", check.clientDescription);
    session->setOpenedBy(check.clientKeyDigest, check.role == VelaCredentials::Role::Operator);
    {
        QWriteLocker lock(&m_lock);
        m_sessions.append(session);
    }
    // The list holds its own reference by now, so the one from creation is given up. Releasing
    // before append() would leave nothing to keep the session alive.
    session->release();

    for (const QString& path : files) {
        QFile file(path);
        // A path that is missing, is no regular file or cannot be opened is skipped without
        // failing the session. Only the file name is kept: "/a/x.svg" is stored as "x.svg".
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly))
            session->storeFile(QFileInfo(path).fileName(), file.readAll());
    }
    return session;
}

VelaRovaSession* VelaSessionList::find(const QString& id)
{
    QReadLocker lock(&m_lock);
    for (VelaRovaSession* session : m_sessions) {
        if (session->id() == id) {
            // Taken while the read lock is still held, so that a remove() on another thread cannot
            // drop the list's reference between the match and this call.
            session->addRef();
            return session;
        }
    }
    return nullptr;
}

bool VelaSessionList::remove(const QString& id)
{
    QWriteLocker lock(&m_lock);
    for (int i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions.at(i)->id() == id) {
            m_sessions.removeAt(i);
            return true;
        }
    }
    return false;
}

bool VelaSessionList::enqueue(VelaRovaSession* session)
{
    // Copied first, because remove() may drop the last reference to the session while the id is
    // still needed for the signal.
    const QString id = session->id();
    bool moved;
    {
        QWriteLocker lock(&m_lock);
        moved = session->enqueue();
    }
    if (!moved)
        return false;
    m_accepted.add();
    // Comes after the locked block, as remove() takes the same lock. The signal follows with the
    // lock free, so a slot may call back into the list.
    remove(id);
    emit sessionEnqueued(id);
    return true;
}

bool VelaSessionList::enqueueJob(VelaRovaSession* session, const QVariantList& order)
{
    const QString id = session->id();
    // An empty order skips setOrder(), and an order that is refused keeps enqueue() from running.
    if ((order.isEmpty() || session->setOrder(order)) && enqueue(session))
        return true;
    // Nothing reached the queue: drop the session with its folder rather than report success.
    qCWarning(velaApi, "VelaRovaServer::enqueueJob('%s') failed", qUtf8Printable(id));
    remove(id);
    return false;
}

void VelaSessionList::removeExpired()
{
    const QDateTime now = m_clock.now();
    QStringList expired;
    {
        QReadLocker lock(&m_lock);
        for (VelaRovaSession* session : m_sessions) {
            // With a validUntil of 12:00:00 and a grace of 3600 seconds, the session stays at
            // 13:00:00 exactly and goes at the first check after it. Checks come once a minute
            // from the timer and with each open().
            if (session->validUntil().addSecs(expiryGraceSeconds) < now)
                expired << session->id();
        }
    }
    for (const QString& id : qAsConst(expired)) {
        qCDebug(velaApi, "VelaRovaServer::removeExpired('%s')", qUtf8Printable(id));
        remove(id);
    }
}

// Ends at most one session, which is enough for the one that open() adds: a client with 32
// sessions drops to 31 and is back at 32. That removal shrinks the total as well, so the list's
// cap is looked at only when the client's does not apply. An empty digest counts no sessions as
// the client's, which leaves just the list's cap.
void VelaSessionList::makeRoom(const QString& clientKeyDigest)
{
    int total;
    int ofClient = 0;
    {
        QReadLocker lock(&m_lock);
        total = m_sessions.size();
        for (VelaRovaSession* session : m_sessions)
            ofClient += !clientKeyDigest.isEmpty() && session->clientKeyDigest() == clientKeyDigest;
    }
    if (ofClient >= maxSessionsPerClient) {
        qCWarning(velaApi, "VelaRovaServer: %d sessions open for the client %s, removing its longest idle",
                  maxSessionsPerClient, qUtf8Printable(clientKeyDigest.left(VelaCredentials::fingerprintLength)));
        removeLongestIdle(clientKeyDigest);
    } else if (total >= maxSessions) {
        removeLongestIdle(QString());
    }
}

// Every request renews its session, so the one renewed longest ago is the one left idle longest.
// Of the client's sessions when clientKeyDigest names one, else of all.
void VelaSessionList::removeLongestIdle(const QString& clientKeyDigest)
{
    QString longestIdle;
    {
        QReadLocker lock(&m_lock);
        QDateTime oldest;
        for (VelaRovaSession* session : m_sessions) {
            if (!clientKeyDigest.isEmpty() && session->clientKeyDigest() != clientKeyDigest)
                continue;
            // The null test takes the first candidate; on equal times the strict comparison keeps
            // the one earlier in the list.
            if (oldest.isNull() || session->validUntil() < oldest) {
                oldest = session->validUntil();
                longestIdle = session->id();
            }
        }
    }
    if (clientKeyDigest.isEmpty())
        qCWarning(velaApi, "VelaRovaServer: %d sessions open, removing the longest idle '%s'", maxSessions,
                  qUtf8Printable(longestIdle));
    remove(longestIdle);
}
