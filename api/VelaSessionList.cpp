#include "VelaSessionList.h"

#include "VelaApiLog.h"

#include <QFile>
#include <QFileInfo>
#include <QReadLocker>
#include <QWriteLocker>
#include <QtDebug>

VelaSessionList::VelaSessionList(QObject* sessionParent)
    : m_sessionParent(sessionParent)
{
}

VelaSessionList::~VelaSessionList()
{
    QWriteLocker lock(&m_lock);
    m_sessions.clear();
}

VelaRovaSession* VelaSessionList::create(const QVariantMap& request, const QStringList& files, bool checkLogin)
{
    const QString login = request.value("login").toString();
    const QString password = request.value("password").toString();
    const QString accessKey = request.value("apiAccessKey").toString();
    // A fixed run of asterisks: not even the length of a secret reaches the log.
    qCDebug(velaApi, "VelaRovaServer::createSession('%s','%s','%s')", qUtf8Printable(login), "********", "********");

    QString clientDescription;
    if (checkLogin && !m_credentials.checkLogin(login, password, accessKey, &clientDescription)) {
        qCWarning(velaApi, "VelaRovaServer::createSession('%s') Invalid Login", qUtf8Printable(login));
        return nullptr;
    }

    auto* session = new VelaRovaSession(m_sessionParent);
    QVariantMap values = request;
    // The session keeps what the client said about itself, never its secrets.
    values.remove("password");
    values.remove("apiAccessKey");
    session->setValues(values);
    session->setValue("client", clientDescription);
    {
        QWriteLocker lock(&m_lock);
        m_sessions.append(session);
    }
    session->release();

    for (const QString& path : files) {
        QFile file(path);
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
    const QString id = session->id();
    bool moved;
    {
        QWriteLocker lock(&m_lock);
        moved = session->enqueue();
    }
    if (!moved)
        return false;
    remove(id);
    emit sessionEnqueued(id);
    return true;
}

bool VelaSessionList::enqueueJob(VelaRovaSession* session, const QVariantList& order)
{
    const QString id = session->id();
    if ((order.isEmpty() || session->setOrder(order)) && enqueue(session))
        return true;
    // Nothing reached the queue: drop the session with its folder rather than report success.
    qCWarning(velaApi, "VelaRovaServer::enqueueJob('%s') failed", qUtf8Printable(id));
    remove(id);
    return false;
}
