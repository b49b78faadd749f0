#include "VelaRequestSession.h"

#include "VelaApiResponse.h"
#include "VelaSessionList.h"

VelaRequestSession::VelaRequestSession(VelaSessionList& sessions, const QString& id)
    : m_session(sessions.find(id))
{
}

QByteArray VelaRequestSession::refusal()
{
    return VelaApiResponse::error(VelaApiError::NoValidSession);
}
