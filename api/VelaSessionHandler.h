#pragma once

#include "VelaApiDispatcher.h"

#include <QByteArray>
#include <QFuture>

class QHttpRequestHeader;
class VelaLogin;
class VelaSessionList;

// "/account/session": log in (POST), look the session up (GET), log out (DELETE).
class VelaSessionHandler
{
public:
    VelaSessionHandler(VelaSessionList& sessions, VelaLogin& login);

    QFuture<QByteArray> respond(const VelaApiRequest& request);

private:
    QByteArray lookUp(const QHttpRequestHeader& header);
    QFuture<QByteArray> logIn(const VelaApiRequest& request);
    QByteArray logOut(const QHttpRequestHeader& header);

    VelaSessionList& m_sessions;
    VelaLogin& m_login;
};
