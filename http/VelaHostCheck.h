#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// Whether a request's Host names this service. A page of another site whose name was made to
// point at this machine (DNS rebinding) sends its own name as Host, and its Origin matches that
// name, so only the Host tells it apart. Pure: the names and the port are handed in.
class VelaHostCheck
{
public:
    // The loopback names, always the service's own.
    VelaHostCheck();

    // Names are compared without case; an address may be given in any form QHostAddress reads.
    void addName(const QString& name);
    void addAddress(const QHostAddress& address);
    // The port a Host with a port must name; 0 takes any port.
    void setPort(quint16 port);

    // A missing Host (HTTP/1.0 clients) names nothing foreign.
    bool accepts(const QString& host) const;

    // The loopback names, with the machine's host name, its addresses and further names when the
    // service listens beyond the loopback address.
    static VelaHostCheck forService(bool onlyLocal, const QStringList& furtherNames);

private:
    QStringList m_names;
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
};
