#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

class QHttpRequestHeader;
class VelaSessionList;

// "/metrics" at the root path: the registry's page in the Prometheus text format. The local
// machine reads it freely. When the service listens beyond the loopback address, a request from
// elsewhere needs an address of the setting "metricsAddresses", an API client's access key as
// "Authorization: Bearer <key>" (what Prometheus sends with its "authorization" scrape setting),
// or an operator session in "operatorId".
class VelaMetricsHandler
{
public:
    // Shows the service's version and the time it started (Prometheus computes the up time from
    // a time stamp, which stays the same between scrapes).
    VelaMetricsHandler(VelaSessionList& sessions, const QString& version);

    static bool isMetricsPath(const QString& path);
    // The refusal of a reader who may not see the page, or empty.
    QByteArray admit(const QHttpRequestHeader& header, const QHostAddress& peer);
    QByteArray respond(const QHttpRequestHeader& header);

    // Whether the service listens beyond the loopback address (the setting "onlyLocal" off).
    void setRemoteReaders(bool remote);

    static bool addressListed(const QHostAddress& peer, const QString& addresses);

private:
    static bool hasClientKey(const QHttpRequestHeader& header);

    VelaSessionList& m_sessions;
    const QByteArray m_headUntilLength;
    bool m_remoteReaders = false;
};
