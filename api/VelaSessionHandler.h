#pragma once

#include <QByteArray>

class QHttpRequestHeader;
class QIODevice;
class VelaSessionList;

// "/account/session": log in (POST), look the session up (GET), log out (DELETE).
class VelaSessionHandler
{
public:
    explicit VelaSessionHandler(VelaSessionList& sessions);

    QByteArray respond(const QHttpRequestHeader& header, QIODevice* body);

private:
    QByteArray lookUp(const QHttpRequestHeader& header);
    QByteArray logIn(const QHttpRequestHeader& header, QIODevice* body);
    QByteArray logOut(const QHttpRequestHeader& header);

    VelaSessionList& m_sessions;
};
