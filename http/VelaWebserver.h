#pragma once

#include "VelaHostCheck.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QThreadPool>

class VelaApiDispatcher;
class VelaWebsocket;

// The HTTP listener. Each accepted connection becomes a VelaWebsocket child; requests on API
// paths go to the dispatcher, which the server owns. One address may hold only so many of the
// connection slots; a new connection beyond them, or beyond all slots, takes the place of the
// connection furthest from a complete request (a slow head before an idle connection before a
// slow body), of its own address first. A connection whose answer is being made keeps its slot.
class VelaWebserver : public QTcpServer
{
    Q_OBJECT

public:
    // Takes ownership of dispatcher (may be null: then every path is a static one) and tries to
    // listen at once; check isListening() afterwards.
    VelaWebserver(quint16 port, bool onlyLocal, VelaApiDispatcher* dispatcher, QObject* parent = nullptr);
    // Closes the connections and waits for their bodies' files to be written or removed.
    ~VelaWebserver() override;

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
    // The threads that write request bodies into files (VelaBodyFile).
    QThreadPool& bodyWriters();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    // Closes the connection that goes first among the others (of address, when it is not null).
    bool makeRoom(const VelaWebsocket* newcomer, const QHostAddress* address);
    void forgetConnection(const QHostAddress& address);

    quint16 m_port;
    bool m_onlyLocal;
    VelaHostCheck m_hostCheck;
    VelaApiDispatcher* m_rovaServer;
    int m_connectionCount = 0;
    QHash<QHostAddress, int> m_connectionsPerAddress;
    qint64 m_bufferedBodyBytes = 0;
    qint64 m_maxBufferedBytes;
    QThreadPool m_bodyWriters;
};
