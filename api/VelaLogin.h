#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class VelaLoginThrottle;
class VelaRovaSession;
class VelaSessionList;
class VelaWorkerPool;

// Opens a session for a login request. The password check costs about 100 ms of a core, so it
// runs on the worker pool; the login throttle takes the attempt first (429 while the address or
// the login must wait) and counts its outcome.
class VelaLogin
{
public:
    VelaLogin(VelaSessionList& sessions, VelaWorkerPool& pool, VelaLoginThrottle& throttle);

    // request carries "login", "password" and "apiAccessKey"; files go into the new session's
    // folder. The answer is opened(session) for an accepted login, refused otherwise.
    QFuture<QByteArray> open(const QVariantMap& request, const QStringList& files, const QHostAddress& peer,
                             std::function<QByteArray(VelaRovaSession*)> opened, const QByteArray& refused);

private:
    VelaSessionList& m_sessions;
    VelaWorkerPool& m_pool;
    VelaLoginThrottle& m_throttle;
};
