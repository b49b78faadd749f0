#pragma once

#include "KAV_NodeReference.h"
#include "VelaRovaSession.h"

#include <QByteArray>
#include <QString>

class VelaSessionList;

// The session a request names, renewed (every request keeps its session alive) and with a
// reference held for the handler until it answers or calls release(). Without such a session the
// handler answers refusal().
class VelaRequestSession
{
public:
    VelaRequestSession(VelaSessionList& sessions, const QString& id);

    explicit operator bool() const { return bool(m_session); }
    VelaRovaSession* operator->() const { return m_session.get(); }
    VelaRovaSession& operator*() const { return *m_session; }
    VelaRovaSession* get() const { return m_session.get(); }
    void release() { m_session.reset(); }
    // Whether the request names the session of an operator account.
    bool isOperator() const { return m_session && m_session->isOperator(); }

    // The no-valid-session answer.
    static QByteArray refusal();

private:
    KAV_NodeReference<VelaRovaSession> m_session;
};
