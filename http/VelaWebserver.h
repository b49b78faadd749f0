#pragma once

#include <QTcpServer>

class VelaApiDispatcher;

// The HTTP listener. Each accepted connection becomes a VelaWebsocket child; requests on API
// paths go to the dispatcher, which the server owns.
class VelaWebserver : public QTcpServer
{
    Q_OBJECT

public:
    // Takes ownership of dispatcher (may be null: then every path is a static one) and tries to
    // listen at once; check isListening() afterwards.
    VelaWebserver(quint16 port, bool onlyLocal, VelaApiDispatcher* dispatcher,
                  QObject* parent = nullptr);

    void startListening();
    // Established connections stay open.
    void stopListening();

    // The configured port; serverPort() is the one actually bound.
    quint16 port() const;
    bool onlyLocal() const;
    VelaApiDispatcher* rovaServer() const;
    int connectionCount() const;

    // How long a request may stay incomplete (and a connection idle); for new connections.
    int requestTimeout() const;
    void setRequestTimeout(int msec);

protected:
    void incomingConnection(qintptr descriptor) override;

private slots:
    void forgetConnection();

private:
    quint16 m_port;
    bool m_onlyLocal;
    VelaApiDispatcher* m_rovaServer;
    int m_connectionCount = 0;
    int m_requestTimeout;
};
