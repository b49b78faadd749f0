/*
 * Takes a login request through the throttle, the password check on the worker pool and the
 * opening of the session. An attempt the throttle has taken is reported back to it as failed or
 * succeeded once the check is done.
 */
#include "VelaLogin.h"

#include "VelaApiDispatcher.h"
#include "VelaApiResponse.h"
#include "VelaCredentials.h"
#include "VelaLoginThrottle.h"
#include "VelaSessionList.h"
#include "VelaWorkerPool.h"

#include <utility>

VelaLogin::VelaLogin(VelaSessionList& sessions, VelaWorkerPool& pool, VelaLoginThrottle& throttle)
    : m_sessions(sessions)
    , m_pool(pool)
    , m_throttle(throttle)
{
}

QFuture<QByteArray> VelaLogin::open(const QVariantMap& request, const QStringList& files, const QHostAddress& peer,
                                    std::function<QByteArray(VelaRovaSession*)> opened, const QByteArray& refused)
{
    const QString login = request.value("login").toString();
    // An attempt that must wait was not taken, so it ends here without being reported to the
    // throttle.
    if (const int retryAfter = m_throttle.begin(peer, login))
        return VelaApiDispatcher::answerNow(
            VelaApiResponse::error(VelaApiError::TooManyLogins, QString::number(retryAfter), retryAfter));
    const VelaCredentials::LoginCheck check = m_sessions.prepareLogin(request);
    const QString password = request.value("password").toString();
    // The check works on copies alone, but the continuation uses this object, which must therefore
    // outlive the pending answer.
    return m_pool.answer(
        [check, password] { return VelaCredentials::accepts(check, password); },
        [this, check, request, login, files, peer, opened = std::move(opened), refused](bool accepted) {
            if (!accepted) {
                VelaSessionList::loginRefused(request);
                m_throttle.failed(peer, login);
                return refused;
            }
            m_throttle.succeeded(peer, login);
            return opened(m_sessions.open(request, files, check));
        });
}
