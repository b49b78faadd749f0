/*
 * Decides whether the Host value of a request names this service, using a list of names, a list of
 * addresses and a port. Names are lower-cased and lose one final dot both when stored and when
 * looked up, so the two sides compare equal. The constructor enters the loopback names and
 * addresses, and forService() adds those of the machine unless only local use is wanted.
 */
#include "VelaHostCheck.h"

#include <QHostInfo>
#include <QNetworkInterface>

VelaHostCheck::VelaHostCheck()
{
    addName(QStringLiteral("localhost"));
    addAddress(QHostAddress::LocalHost);
    addAddress(QHostAddress::LocalHostIPv6);
}

void VelaHostCheck::addName(const QString& name)
{
    QString lower = name.trimmed().toLower();
    if (lower.endsWith(QLatin1Char('.')))
        lower.chop(1);
    if (!lower.isEmpty() && !m_names.contains(lower))
        m_names.append(lower);
}

void VelaHostCheck::addAddress(const QHostAddress& address)
{
    // The scope id is dropped here and in accepts(), so "fe80::1%eth0" is kept as "fe80::1".
    QHostAddress plain = address;
    plain.setScopeId(QString());
    if (!plain.isNull() && !m_addresses.contains(plain))
        m_addresses.append(plain);
}

void VelaHostCheck::setPort(quint16 port)
{
    m_port = port;
}

// Host is "name", "name:port", "1.2.3.4:port" or "[v6]:port" (RFC 7230, 5.4).
bool VelaHostCheck::accepts(const QString& host) const
{
    const QString text = host.trimmed();
    if (text.isEmpty())
        return true;
    QString name = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        name = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        port = rest.mid(1);
        QHostAddress address;
        if (!address.setAddress(name) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else {
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            name = text.left(colon);
            port = text.mid(colon + 1);
            // A colon left over means an IPv6 address without brackets, such as "::1", where the
            // port can't be told apart.
            if (name.contains(QLatin1Char(':')))
                return false;
        }
    }
    // The second test catches "localhost:", whose empty port then fails the number check. An
    // m_port of 0 lets any port up to 65535 pass.
    if (!port.isEmpty() || text.endsWith(QLatin1Char(':'))) {
        bool numeric = false;
        const uint number = port.toUInt(&numeric, 10);
        if (!numeric || number > 65535 || (m_port != 0 && number != m_port))
            return false;
    }
    QHostAddress address;
    // Text that reads as an address is judged by the address list alone and never looked up as a
    // name.
    if (address.setAddress(name)) {
        address.setScopeId(QString());
        return m_addresses.contains(address);
    }
    QString lower = name.toLower();
    if (lower.endsWith(QLatin1Char('.')))
        lower.chop(1);
    return m_names.contains(lower);
}

VelaHostCheck VelaHostCheck::forService(bool onlyLocal, const QStringList& furtherNames)
{
    VelaHostCheck check;
    if (onlyLocal)
        return check;
    const QString hostName = QHostInfo::localHostName();
    check.addName(hostName);
    const QString domain = QHostInfo::localDomainName();
    if (!domain.isEmpty())
        check.addName(hostName + QLatin1Char('.') + domain);
    // The addresses are those present at this moment; one that an interface gains later is not in
    // the list.
    for (const QHostAddress& address : QNetworkInterface::allAddresses())
        check.addAddress(address);
    for (const QString& name : furtherNames)
        check.addName(name);
    return check;
}
