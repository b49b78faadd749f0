#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

class QHttpRequestHeader;
class VelaSessionList;

// Keeps the operator endpoints (commands, configuration, the finished orders, firmware) out of
// reach of web pages of other origins: such a request names a foreign Origin, or sends its JSON
// under another content type, which needs no preflight. A request that carries no browser's
// headers (no Origin, no Sec-Fetch-Site) comes from no web page and may label its JSON as it likes.
// When the service listens beyond the loopback address, an operator request, and a read of the
// orders, their pictures, the configuration or the whole status, must also name the session of
// an operator account, in "operatorId" or, where it names no order, in "rovaId"; the session of a
// kiosk account is not enough.
class VelaOperatorGuard
{
public:
    explicit VelaOperatorGuard(VelaSessionList& sessions);

    void setLoginRequired(bool required);

    // Whether the request changes the machine: POST and DELETE of these handlers.
    static bool isOperatorRequest(const QString& handler, const QString& method);
    // Whether the request reads what only operators may see: the finished orders and their
    // pictures, the configuration, the status with "all" its elements.
    static bool isOperatorRead(const QString& handler, const QString& method, const QVariantMap& query);
    // The refusal for an operator request, or empty when it may go on.
    QByteArray check(const QHttpRequestHeader& header, const QString& handler);
    // The refusal for an operator read, or empty. A picture may not be read by a foreign page,
    // which could show it in an image of its own.
    QByteArray checkRead(const QHttpRequestHeader& header, const QString& handler);

private:
    static bool sameOrigin(const QHttpRequestHeader& header);
    static bool fromBrowser(const QHttpRequestHeader& header);
    static bool takesJson(const QString& handler);
    bool hasOperatorSession(const QHttpRequestHeader& header, const QString& handler);
    QByteArray withoutOperatorSession(const QHttpRequestHeader& header);

    VelaSessionList& m_sessions;
    bool m_loginRequired = false;
};
