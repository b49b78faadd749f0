#include "VelaRequestSession.h"

#include "VelaApiResponse.h"
#include "VelaSessionList.h"

VelaRequestSession::VelaRequestSession(VelaSessionList& sessions, const QString& id)
    : m_session(sessions.find(id))
{
    // Every request that names its session keeps it alive.
    if (m_session)
        m_session->touch();
}

QByteArray VelaRequestSession::refusal()
{
    return VelaApiResponse::error(VelaApiError::NoValidSession);
}
