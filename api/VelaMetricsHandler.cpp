/*
 * Decides who may read the metrics page and builds the answer from the registry's text. Admission
 * and answer are separate steps: respond() looks only at the method, so admit() has to be asked
 * first, and an empty result from it means the reader may go on. Until setRemoteReaders() turns
 * remote reading on, loopback peers alone are admitted.
 */
#include "VelaMetricsHandler.h"

#include "QHttpRequestHeader.h"
#include "VelaApiLog.h"
#include "VelaApiResponse.h"
#include "VelaCredentials.h"
#include "VelaHttpLog.h"
#include "VelaMetricsExposition.h"
#include "VelaMetricsRegistry.h"
#include "VelaRequestSession.h"
#include "VelaSettings.h"

#include <QDateTime>
#include <QtDebug>

namespace {

const QString metricsPath = QStringLiteral("/metrics");

// A single address is a subnet of its full length.
QPair<QHostAddress, int> subnetOf(const QString& text)
{
    // A malformed subnet yields a null address, which addressListed() skips.
    if (text.contains('/'))
        return QHostAddress::parseSubnet(text);
    const QHostAddress address(text);
    return {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
}

} // namespace

VelaMetricsHandler::VelaMetricsHandler(VelaSessionList& sessions, const QString& version)
    : m_sessions(sessions)
    , m_headUntilLength(VelaApiResponse::headUntilLength(200, QString::fromLatin1(VelaMetricsExposition::contentType)))
{
    VelaMetricsRegistry& registry = VelaMetricsRegistry::instance();
    registry.gauge("vela_build_info", "The service's version; always 1.", {"version"}).set(1, {version});
    // Divided as a double, so the milliseconds survive as a fraction: 1500 ms gives 1.5.
    registry.gauge("vela_start_time_seconds", "When the service started, in seconds since 1970-01-01 UTC.")
        .set(double(QDateTime::currentMSecsSinceEpoch()) / 1000);
}

bool VelaMetricsHandler::isMetricsPath(const QString& path)
{
    // at() stays in range: a path that starts with "/metrics" without being equal to it has at
    // least one more character. "/metrics?x=1" matches, "/metricsfoo" does not.
    return path == metricsPath || (path.startsWith(metricsPath) && path.at(metricsPath.size()) == QLatin1Char('?'));
}

void VelaMetricsHandler::setRemoteReaders(bool remote)
{
    m_remoteReaders = remote;
}

QByteArray VelaMetricsHandler::admit(const QHttpRequestHeader& header, const QHostAddress& peer)
{
    if (peer.isLoopback())
        return QByteArray();
    // The alternatives are tried in turn and stop at the first that holds, so the client keys are
    // looked through only for an address that is not listed, and the session only after both.
    if (m_remoteReaders
        && (addressListed(peer, VelaSettings::instance()->metricsAddresses()) || hasClientKey(header)
            || VelaRequestSession(m_sessions, header.value("operatorId")).isOperator()))
        return QByteArray();
    qCWarning(velaApi, "VelaRovaServer: %s %s from %s without a credential refused", qUtf8Printable(header.method()),
              qUtf8Printable(pathForLog(header.path())), qUtf8Printable(peer.toString()));
    return VelaRequestSession::refusal();
}

QByteArray VelaMetricsHandler::respond(const QHttpRequestHeader& header)
{
    if (header.method() != QLatin1String("GET"))
        return VelaApiResponse::wrongMethod(header);
    // The page changes at every scrape (the requests are counted): only its length goes into the
    // prepared head.
    const QByteArray page = VelaMetricsRegistry::instance().exposition();
    QByteArray answer;
    // Of the 16 extra bytes four are for the two line ends after the length, which leaves twelve
    // for its digits.
    answer.reserve(m_headUntilLength.size() + 16 + page.size());
    answer += m_headUntilLength;
    VelaMetricsExposition::appendNumber(answer, page.size());
    answer += "\r\n\r\n";
    answer += page;
    return answer;
}

bool VelaMetricsHandler::addressListed(const QHostAddress& peer, const QString& addresses)
{
    // An IPv4 client of a dual-stack socket comes as ::ffff:a.b.c.d.
    bool mapped = false;
    const quint32 ipv4 = peer.toIPv4Address(&mapped);
    const QHostAddress address = mapped ? QHostAddress(ipv4) : peer;
    for (const QString& entry : addresses.split(',', Qt::SkipEmptyParts)) {
        const QPair<QHostAddress, int> subnet = subnetOf(entry.trimmed());
        if (!subnet.first.isNull() && address.isInSubnet(subnet.first, subnet.second))
            return true;
    }
    return false;
}

bool VelaMetricsHandler::hasClientKey(const QHttpRequestHeader& header)
{
    static const QString bearer = QStringLiteral("Bearer ");
    const QString authorization = header.value("Authorization");
    if (!authorization.startsWith(bearer, Qt::CaseInsensitive))
        return false;
    // Clients are listed with the digest of their key, so the key from the header is digested
    // before it is compared.
    const QString digest = VelaCredentials::keyDigest(authorization.mid(bearer.size()).trimmed());
    for (const VelaCredentials::Client& client : VelaCredentials().clients()) {
        if (client.keyDigest == digest)
            return true;
    }
    return false;
}
