#pragma once

#include "VelaHostCheck.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>

class VelaApiDispatcher;
class VelaWebsocket;

// The HTTP listener. Each accepted connection becomes a VelaWebsocket child; requests on API
// paths go to the dispatcher, which the server owns. One address may hold only so many of the
// connection slots, and when all are taken the longest-idle keep-alive connection makes room.
class VelaWebserver : public QTcpServer
{
    Q_OBJECT

public:
    // Takes ownership of dispatcher (may be null: then every path is a static one) and tries to
    // listen at once; check isListening() afterwards.
    VelaWebserver(quint16 port, bool onlyLocal, VelaApiDispatcher* dispatcher, QObject* parent = nullptr);

    void startListening();
    // Established connections stay open.
    void stopListening();

    // The configured port; serverPort() is the one actually bound.
    quint16 port() const;
    bool onlyLocal() const;
    VelaApiDispatcher* rovaServer() const;
    // Whether a request's Host names this service; other requests are answered 421.
    bool acceptsHost(const QString& host) const;
    int connectionCount() const;
    int connectionCount(const QHostAddress& address) const;

    // Request bodies held in memory across all connections, and their cap.
    qint64 bufferedBodyBytes() const;
    void addBufferedBodyBytes(qint64 bytes);
    qint64 maxBufferedBytes() const;
    void setMaxBufferedBytes(qint64 bytes);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool makeRoom(const VelaWebsocket* newcomer);
    void forgetConnection(const QHostAddress& address);

    quint16 m_port;
    bool m_onlyLocal;
    VelaHostCheck m_hostCheck;
    VelaApiDispatcher* m_rovaServer;
    int m_connectionCount = 0;
    QHash<QHostAddress, int> m_connectionsPerAddress;
    qint64 m_bufferedBodyBytes = 0;
    qint64 m_maxBufferedBytes;
};
