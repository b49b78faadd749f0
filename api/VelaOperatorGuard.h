#pragma once

#include <QByteArray>
#include <QString>

class QHttpRequestHeader;
class VelaSessionList;

// Keeps the operator endpoints (commands, configuration, the finished orders, firmware) out of
// reach of web pages of other origins: such a request names a foreign Origin, or sends its JSON
// under another content type, which needs no preflight. A request that carries no browser's
// headers (no Origin, no Sec-Fetch-Site) comes from no web page and may label its JSON as it likes.
// When the service listens beyond the loopback address, an operator request must also name the
// session of a logged-in account, in "operatorId" or, where it names no order, in "rovaId".
class VelaOperatorGuard
{
public:
    explicit VelaOperatorGuard(VelaSessionList& sessions);

    void setLoginRequired(bool required);

    // Whether the request changes the machine: POST and DELETE of these handlers.
    static bool isOperatorRequest(const QString& handler, const QString& method);
    // The refusal for an operator request, or empty when it may go on.
    QByteArray check(const QHttpRequestHeader& header, const QString& handler);
    // The refusal for a read of what customers ordered (their pictures), or empty: not from a
    // foreign page.
    QByteArray checkRead(const QHttpRequestHeader& header);

private:
    static bool sameOrigin(const QHttpRequestHeader& header);
    static bool fromBrowser(const QHttpRequestHeader& header);
    static bool takesJson(const QString& handler);
    bool hasOperatorSession(const QHttpRequestHeader& header, const QString& handler);

    VelaSessionList& m_sessions;
    bool m_loginRequired = false;
};
